// Resume points: saved states of a whole run at moments where the intro can
// go on (the scenes' starts, and frames of the flight and the rotozoomer),
// from which a new run continues instead of starting at power-on. A run
// continued from a resume point gives the frames and the sound of a run
// from power-on, bit for bit.
//
// A store holds the points of the runs on one machine configuration; a
// Harness given one (RunSettings::resume_points) starts from the latest
// point that serves its start point and adds the points it passes that the
// store lacks. FillResumePoints fills a store with one whole run.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "driver/intro.h"
#include "platform/machine.h"
#include "platform/resampler.h"

namespace app {

// A scene the intro announced, and when.
struct AnnouncedScene {
  std::string name;
  platform::Clocks time = 0;
  friend bool operator==(const AnnouncedScene&, const AnnouncedScene&) = default;
};

struct ResumePoint {
  platform::Clocks time = 0;
  driver::ResumeAt at;  // where the intro goes on
  // The scenes announced up to here, with their times, in order: the
  // point's own scene last.
  std::vector<AnnouncedScene> scenes;
  std::shared_ptr<const platform::MachineState> machine;
  // When the run that saved it was listening to the card: its sound, the
  // card resampled to `sound_rate`, as the harness's CardSound had it here;
  // null otherwise.
  std::shared_ptr<const platform::Resampler> sound;
  int sound_rate = 0;

  // Whether a run at `rate` hears the card from here on as the run that
  // saved it did.
  bool HasSoundAt(int rate) const { return sound && sound_rate == rate; }
};

// The points of runs on machines made with one configuration, by time;
// thread-safe, each point shared and never changed once added.
class ResumePoints {
 public:
  explicit ResumePoints(platform::MachineConfig config);
  ResumePoints(const ResumePoints&) = delete;
  ResumePoints& operator=(const ResumePoints&) = delete;

  // Whether runs on a machine made with `config` use and add these points
  // (platform::SameMachine).
  bool Serves(const platform::MachineConfig& config) const;
  // Adds `point` unless the store holds one at its time already, or it is
  // a point of another machine; whether it was added.
  bool Add(std::shared_ptr<const ResumePoint> point);
  bool Has(platform::Clocks time) const;
  // The latest point that `usable` accepts; null when none does.
  std::shared_ptr<const ResumePoint> Latest(
      const std::function<bool(const ResumePoint&)>& usable) const;
  // When `scene` was announced, if a point knows it.
  std::optional<platform::Clocks> SceneStart(std::string_view scene) const;
  // Every point, in time order.
  std::vector<std::shared_ptr<const ResumePoint>> Points() const;
  std::size_t size() const;
  // The bytes the points hold together, each block they share counted
  // once.
  std::size_t bytes() const;

 private:
  mutable std::mutex mutex_;
  const platform::MachineConfig config_;
  std::map<platform::Clocks, std::shared_ptr<const ResumePoint>> points_;
};

// What FillResumePoints did.
struct FillReport {
  std::size_t added = 0;    // points new to the store
  double host_seconds = 0;  // the run's host time
  IntroResult result;
};

// Fills `store` with the points of one whole run from power-on on the
// machine `options` describe, which scans out no frames and writes nothing
// to the console. With a `sound_rate`, the run listens to the card
// resampled to that rate, and its points hold the sound from there for runs
// at that rate; without (0), the points are silent, and a run that wants
// the sound starts from the point before the resampler's lead.
FillReport FillResumePoints(const Options& options, ResumePoints& store,
                            int sound_rate = kSoundRate);

}  // namespace app
