/*
 * Keeps saved points in a map ordered by time and fills that map by running the harness once with
 * a host that takes no frames. The mutex guards the map, while the configuration is const and is
 * read without it. Add is the one way in and nothing is erased, so a point stays alive as long as
 * its store. Searches walk the map backwards to meet the latest point first.
 */
#include "app/run/resume.h"

#include <unordered_set>
#include <utility>

#include "app/run/run.h"

namespace app {

ResumePoints::ResumePoints(platform::MachineConfig config) : config_(std::move(config)) {}

bool ResumePoints::Serves(const platform::MachineConfig& config) const {
  return platform::SameMachine(config_, config);
}

bool ResumePoints::Add(std::shared_ptr<const ResumePoint> point) {
  // Refusing a null point or machine here lets the other methods dereference stored entries
  // unchecked.
  if (!point || !point->machine || !Serves(point->machine->config())) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // std::move is only a cast here, so point->time is still readable whichever argument is
  // evaluated first. A time already present keeps its old point and gives false.
  return points_.emplace(point->time, std::move(point)).second;
}

bool ResumePoints::Has(platform::Clocks time) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return points_.count(time) != 0;
}

std::shared_ptr<const ResumePoint> ResumePoints::Latest(
    const std::function<bool(const ResumePoint&)>& usable) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    // The predicate runs with the mutex held, which is not recursive: it must not call back into
    // this store.
    if (usable(*it->second)) return it->second;
  }
  return nullptr;
}

std::optional<platform::Clocks> ResumePoints::SceneStart(std::string_view scene) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last point knows the most scenes.
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    for (const AnnouncedScene& s : it->second->scenes) {
      if (s.name == scene) return s.time;
    }
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<const ResumePoint>> ResumePoints::Points() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<const ResumePoint>> points;
  for (const auto& [time, point] : points_) points.push_back(point);
  return points;
}

std::size_t ResumePoints::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return points_.size();
}

std::size_t ResumePoints::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const platform::MachineState*> machines;
  std::size_t bytes = 0;
  for (const auto& [time, point] : points_) {
    // Machine states are gathered and measured together, since summing them one by one would count
    // shared blocks repeatedly.
    machines.push_back(point->machine.get());
    bytes += sizeof *point;
    for (const AnnouncedScene& s : point->scenes) bytes += sizeof s + s.name.size();
    if (point->sound) bytes += point->sound->bytes();
  }
  return bytes + platform::MachineState::Bytes(machines);
}

FillReport FillResumePoints(const Options& options, ResumePoints& store, int sound_rate) {
  // The points only: no frame, and the sound heard by no one.
  class Filler final : public Host {
   public:
    explicit Filler(bool sound) : sound_(sound) {}
    bool WantsFrames() const override { return false; }
    bool WantsSound() const override { return sound_; }

   private:
    bool sound_;
  };
  Options quiet = options;
  quiet.quiet = true;
  Filler host(sound_rate > 0);
  RunSettings settings;
  settings.resume_points = &store;
  settings.sound_to_end = false;
  // At 0 the settings keep their default rate, and the host declines sound instead.
  if (sound_rate > 0) settings.sound_rate = sound_rate;
  FillReport report;
  const std::size_t before = store.size();
  const std::int64_t start_ns = HostClockNs();
  report.result = Harness(quiet, host, settings).Run();
  report.host_seconds = double(HostClockNs() - start_ns) / 1e9;
  // Counts growth, not points passed: 5 before and 12 after gives 7.
  report.added = store.size() - before;
  return report;
}

}  // namespace app
