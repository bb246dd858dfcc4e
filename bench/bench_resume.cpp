// Seeks through resume points: the host time from asking for a run at a
// target time to its first frame (OnStart), for targets every 5 s across
// the run, from power-on and from a store filled by one run, and for the
// scenes' starts from the store; the store's bytes and the filling run's
// time. The hosts want the frames and the
// sound, as the window's and the page's do.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "app/run/resume.h"
#include "app/run/run.h"
#include "driver/scenes.h"

namespace {

app::Options Quiet() {
  app::Options options;
  options.quiet = true;
  return options;
}

// One store for every seek, filled as a window or a page would fill it:
// with the sound at the harness's rate.
struct Filled {
  std::unique_ptr<app::ResumePoints> store;
  app::FillReport fill;
};
const Filled& FilledStore() {
  static const Filled filled = [] {
    Filled f;
    f.store = std::make_unique<app::ResumePoints>(app::MachineConfigFor(Quiet()));
    f.fill = app::FillResumePoints(Quiet(), *f.store);
    return f;
  }();
  return filled;
}

// Stops its run at the first frame, when the seek's time is taken.
class FirstFrame final : public app::Host {
 public:
  app::Harness* harness = nullptr;
  std::int64_t at_ns = 0;
  void OnStart(platform::Clocks) override {
    at_ns = app::HostClockNs();
    harness->RequestStop(0);
  }
};

// Arguments: the target in seconds, and 1 with the filled store.
void BM_SeekToFirstFrame(benchmark::State& state) {
  const app::Options options = Quiet();
  const double target = double(state.range(0));
  app::ResumePoints* store = state.range(1) ? FilledStore().store.get() : nullptr;
  double resumed_at = -1;
  for (auto _ : state) {
    FirstFrame host;
    app::RunSettings settings;
    settings.start.seconds = target;
    settings.resume_points = store;
    app::Harness harness(options, host, settings);
    host.harness = &harness;
    const std::int64_t start_ns = app::HostClockNs();
    harness.Run();
    state.SetIterationTime(double(host.at_ns - start_ns) / 1e9);
    if (harness.resumed_at()) resumed_at = platform::ToSeconds(*harness.resumed_at());
  }
  state.counters["from_s"] = resumed_at;
}
BENCHMARK(BM_SeekToFirstFrame)
    ->ArgNames({"target_s", "store"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 90, 5), {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A scene's start, as the scene keys ask for it: argument the scene's
// index, from a store.
void BM_SeekToScene(benchmark::State& state) {
  const app::Options options = Quiet();
  app::ResumePoints* store = FilledStore().store.get();
  for (auto _ : state) {
    FirstFrame host;
    app::RunSettings settings;
    settings.start.scene = driver::kScenes[state.range(0)].name;
    settings.resume_points = store;
    app::Harness harness(options, host, settings);
    host.harness = &harness;
    const std::int64_t start_ns = app::HostClockNs();
    harness.Run();
    state.SetIterationTime(double(host.at_ns - start_ns) / 1e9);
  }
  state.SetLabel(std::string(driver::kScenes[state.range(0)].name));
}
BENCHMARK(BM_SeekToScene)
    ->ArgName("scene")
    ->DenseRange(0, int(driver::kSceneCount) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The filling run (a whole run without frames, with or without the sound)
// into a new store each time, and what the store holds.
void BM_FillResumePoints(benchmark::State& state) {
  const app::Options options = Quiet();
  const int sound_rate = int(state.range(0));
  std::size_t bytes = 0, points = 0;
  for (auto _ : state) {
    app::ResumePoints store(app::MachineConfigFor(options));
    app::FillResumePoints(options, store, sound_rate);
    bytes = store.bytes();
    points = store.size();
  }
  state.counters["points"] = double(points);
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_FillResumePoints)
    ->ArgName("sound_rate")
    ->Arg(app::kSoundRate)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
