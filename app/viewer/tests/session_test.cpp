// The viewer's session without a display or a sound device: seeded random
// command sequences as a user's hands make them (keys, held keys, drags of
// the bar, frame steps, pauses, seeks past the end, Home at the closing
// screen), with the runs on an emulation thread of their own and a picture
// clock that the test moves on. After every command the frame shown is the
// offline run's frame of its time, every run's sound is the offline sound
// from its start, and the session always comes back to a picture of its
// current run: no command leads into a state that the next cannot leave.
#include "app/viewer/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "app/run/resume.h"
#include "app/run/run.h"
#include "platform/vga.h"

namespace app {
namespace {

using platform::Clocks;

// The offline run: each frame's hash by its time, the sound, and how much of
// the sound comes before each frame.
struct Offline {
  std::map<Clocks, std::uint64_t> hashes;
  std::map<Clocks, std::size_t> sound_before;  // samples (not frames)
  std::vector<std::int16_t> sound;
};

const Offline& OfflineRun() {
  static const Offline offline = [] {
    class OfflineHost final : public Host {
     public:
      explicit OfflineHost(Offline& o) : o_(o) {}
      void OnSound(std::span<const std::int16_t> samples, Clocks) override {
        o_.sound.insert(o_.sound.end(), samples.begin(), samples.end());
      }
      void OnFrame(const platform::Frame& f, Clocks t) override {
        o_.hashes[t] = FrameHashes::Hash(f);
        o_.sound_before[t] = o_.sound.size();
      }

     private:
      Offline& o_;
    };
    Offline o;
    Options options;
    OfflineHost host(o);
    RunSettings settings;
    settings.tail_seconds = kClosingScreenSeconds;
    Harness(options, host, settings).Run();
    return o;
  }();
  return offline;
}

constexpr Clocks kFramePeriod =
    Clocks(platform::Vga::kFramePeriodNum / platform::Vga::kFramePeriodDen);

// The session's host in a test: each run's sound is kept with its start;
// the runs go at most a little ahead of the test's picture clock.
class TestHost final : public SessionHost {
 public:
  Session* session = nullptr;

  struct RunSound {
    Clocks start = 0;
    std::vector<std::int16_t> samples;
  };

  std::unique_ptr<Host> MakeHost(std::uint64_t run) override {
    return std::make_unique<RunHost>(*this, run);
  }
  void WaitForNews() override {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t seen = news_;
    wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return news_ != seen; });
  }
  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++news_;
    }
    wake_.notify_all();
  }
  // The picture's clock: the time heard.
  void SetHeard(Clocks t) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heard_ = t;
    }
    Wake();
  }
  Clocks heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  std::map<std::uint64_t, RunSound> Sounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sounds_;
  }

 private:
  class RunHost final : public Host {
   public:
    RunHost(TestHost& t, std::uint64_t run) : t_(t), run_(run) {}
    void OnStart(Clocks at) override {
      {
        std::lock_guard<std::mutex> lock(t_.mutex_);
        t_.sounds_[run_].start = at;
      }
      t_.session->RunStarted(run_, at);
    }
    void OnSound(std::span<const std::int16_t> samples, Clocks) override {
      if (!t_.session->Audible(run_)) return;
      std::lock_guard<std::mutex> lock(t_.mutex_);
      auto& s = t_.sounds_[run_].samples;
      s.insert(s.end(), samples.begin(), samples.end());
    }
    void OnScene(std::string_view name, Clocks at) override { t_.session->AddScene(name, at); }
    void OnFrame(const platform::Frame& f, Clocks at) override {
      t_.session->AddFrame(TimedFrame{at, f, changes_.Changed(f), run_, {}});
    }
    void Pace(Clocks now) override {
      platform::Machine& m = *t_.session->harness()->machine();
      while (!m.StopRequested() &&
             (t_.session->Held(run_) || now > t_.heard() + platform::FromSeconds(0.1)))
        t_.WaitForNews();
    }

   private:
    TestHost& t_;
    std::uint64_t run_;
    PictureChanges changes_;
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t news_ = 0;
  Clocks heard_ = 0;
  std::map<std::uint64_t, RunSound> sounds_;
};

// A user at the session: commands, and the picture shown on a clock that
// runs while playing.
class User {
 public:
  User(TestHost& host, Session& session) : host_(host), session_(session) {}

  // Moves the picture on by `frames` refreshes (none while paused), taking
  // what the session gives.
  void Watch(int frames) {
    for (int i = 0; i < frames; ++i) {
      Session::View v = session_.view();
      if (!v.paused && !v.ended && have_) host_.SetHeard(host_.heard() + kFramePeriod);
      Take();
    }
  }
  // Until the session shows a picture of its current run and no seek is
  // under way; false if it never does.
  bool Settle() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      Take();
      Session::View v = session_.view();
      if (have_ && !v.seeking && shown_run_ == session_.run()) return true;
      if (have_ && v.reversing) return true;  // its frames come from the runs before
      if (v.finished) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void Take() {
    std::optional<TimedFrame> pick = session_.Pick(host_.heard(), missed_);
    if (!pick) return;
    if (pick->run != shown_run_) host_.SetHeard(pick->at);  // the new run's sound starts there
    shown_run_ = pick->run;
    shown_at_ = pick->at;
    shown_hash_ = FrameHashes::Hash(pick->frame);
    have_ = true;
  }
  Clocks shown_at() const { return shown_at_; }
  std::uint64_t shown_run() const { return shown_run_; }
  std::uint64_t shown_hash() const { return shown_hash_; }

 private:
  TestHost& host_;
  Session& session_;
  std::uint64_t missed_ = 0, shown_run_ = ~0ull, shown_hash_ = 0;
  Clocks shown_at_ = 0;
  bool have_ = false;
};

void RandomSession(unsigned seed, int commands, bool keep_open, bool loop, bool resume) {
  const Offline& offline = OfflineRun();
  Options options;
  TestHost host;
  SessionSettings settings;
  settings.keep_open = keep_open;
  settings.loop = loop;
  // Seeks from resume points, made first by a whole run, or from power-on.
  ResumePoints points(MachineConfigFor(options));
  if (resume) {
    settings.resume = &points;
    settings.fill = true;
  }
  Session session(options, settings, host);
  host.session = &session;
  std::thread emulation([&] { session.Play(); });
  User user(host, session);
  std::mt19937 random(seed);
  auto chance = [&](int percent) { return int(random() % 100) < percent; };
  ASSERT_TRUE(user.Settle()) << "no first frame";
  int checked = 0;
  for (int i = 0; i < commands && !::testing::Test::HasFailure(); ++i) {
    std::string what;
    int kind = int(random() % 100);
    if (kind < 55) {
      auto c = ViewerCommand(random() % (int(ViewerCommand::kReverse) + 1));
      session.Do(c);
      what = "command " + std::to_string(int(c));
    } else if (kind < 70) {
      // A drag of the bar: a few times, then let go (on the last or elsewhere).
      double at = std::uniform_real_distribution<double>(0, 100)(random);
      int moves = 1 + int(random() % 5);
      for (int m = 0; m < moves; ++m) {
        session.Scrub(at);
        if (chance(50)) user.Watch(1);
        at = std::max(0.0, at + std::uniform_real_distribution<double>(-3, 3)(random));
      }
      session.ScrubEnd(chance(50) ? std::optional<double>(at) : std::nullopt);
      what = "a drag to " + std::to_string(at);
    } else if (kind < 80) {
      // A seek key held: its repeats, then let go.
      double step = chance(50) ? 5.0 : -1.0;
      int repeats = 2 + int(random() % 6);
      for (int r = 0; r < repeats; ++r) session.ScrubBy(step);
      session.ScrubEnd();
      what = "a held seek key";
    } else if (kind < 88) {
      double at = std::uniform_real_distribution<double>(-5, 110)(random);
      session.SeekTo(at);
      what = "a seek to " + std::to_string(at);
    } else {
      user.Watch(int(random() % 40));
      what = "watching";
    }
    what += " (command " + std::to_string(i) + ")";
    if (chance(70)) user.Watch(1 + int(random() % 3));
    ASSERT_TRUE(user.Settle()) << "no picture of the current run after " << what;
    Session::View v = session.view();
    auto hash = offline.hashes.find(user.shown_at());
    ASSERT_NE(hash, offline.hashes.end())
        << "after " << what << ": a frame at " << platform::ToSeconds(user.shown_at())
        << " s, which the offline run has not";
    ASSERT_EQ(user.shown_hash(), hash->second)
        << "after " << what << ": the frame of " << platform::ToSeconds(user.shown_at())
        << " s is not the offline one";
    ++checked;
    // Playing, the picture goes on.
    if (!v.paused && !v.ended) {
      const Clocks before = user.shown_at();
      // (As long as a busy machine's thread needs: the bound is on the
      // state, not the time.)
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (user.shown_at() == before && !session.view().ended &&
             std::chrono::steady_clock::now() < give_up) {
        user.Watch(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(user.shown_at() != before || session.view().ended || session.view().paused)
          << "after " << what << ": playing, the picture stays at " << platform::ToSeconds(before)
          << " s";
    }
  }
  session.Quit();
  emulation.join();
  // Every run's sound, as far as it went, is the offline sound from its start.
  int runs = 0;
  for (const auto& [run, sound] : host.Sounds()) {
    if (sound.samples.empty()) continue;
    // A run starts at a frame, or at power-on, or at the intro's end (a
    // start at its last scene, which has no frame of its own): there the
    // offline sound's frame of that time, within one.
    std::vector<std::size_t> froms;
    if (auto before = offline.sound_before.find(sound.start);
        before != offline.sound_before.end()) {
      froms.push_back(before->second);
    } else {
      const auto k = std::size_t(std::llround(platform::ToSeconds(sound.start) * kSoundRate));
      froms = {2 * k, 2 * k + 2, 2 * k - 2};
    }
    bool same = false;
    for (std::size_t from : froms) {
      if (from > offline.sound.size()) continue;
      const std::size_t n = std::min(sound.samples.size(), offline.sound.size() - from);
      same = same || std::equal(sound.samples.begin(), sound.samples.begin() + std::ptrdiff_t(n),
                                offline.sound.begin() + std::ptrdiff_t(from));
    }
    EXPECT_TRUE(same) << "run " << run << " from " << platform::ToSeconds(sound.start)
                      << " s: its sound is not the offline sound from there";
    ++runs;
  }
  EXPECT_GT(checked, commands / 2);
  EXPECT_GT(runs, 10);
}

TEST(Session, BackwardPlayShowsTheOfflineFramesInReverse) {
  const Offline& offline = OfflineRun();
  Options options;
  TestHost host;
  SessionSettings settings;
  settings.start = StartPoint{20.0, {}};
  Session session(options, settings, host);
  host.session = &session;
  std::thread emulation([&] { session.Play(); });
  User user(host, session);
  ASSERT_TRUE(user.Settle());
  const Clocks from = user.shown_at();
  session.Do(ViewerCommand::kReverse);
  // 1.5 s of the host's time, the picture taken as a display would.
  std::vector<Clocks> shown;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    user.Take();
    if (shown.empty() || shown.back() != user.shown_at()) {
      shown.push_back(user.shown_at());
      EXPECT_EQ(user.shown_hash(), offline.hashes.at(user.shown_at()))
          << "backwards: the frame of " << platform::ToSeconds(user.shown_at()) << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Never faster than the host's clock; on a busy machine it may lag.
  ASSERT_GT(shown.size(), 10u) << "the picture hardly went backwards";
  EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend())) << "the picture went forwards";
  const double went = platform::ToSeconds(from - shown.back());
  EXPECT_GT(went, 0.2);
  EXPECT_LT(went, 1.5 + 0.05) << "backwards faster than real time";
  // Again: paused there; then play goes on forwards from that frame.
  session.Do(ViewerCommand::kReverse);
  ASSERT_TRUE(user.Settle());
  const Clocks paused_at = user.shown_at();
  EXPECT_TRUE(session.view().paused);
  EXPECT_FALSE(session.view().reversing);
  EXPECT_NEAR(platform::ToSeconds(paused_at), platform::ToSeconds(shown.back()), 0.05);
  session.Do(ViewerCommand::kTogglePause);
  ASSERT_TRUE(user.Settle());
  for (int i = 0; i < 30; ++i) {
    user.Watch(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(user.shown_at(), paused_at) << "play did not go on forwards";
  EXPECT_EQ(user.shown_hash(), offline.hashes.at(user.shown_at()));
  session.Quit();
  emulation.join();
}

TEST(Session, RandomCommandsShowTheOfflineFramesAndSound) {
  for (unsigned seed : {1, 4, 5, 7}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSession(seed, 1000, /*keep_open=*/true, /*loop=*/false, /*resume=*/true);
  }
}

TEST(Session, RandomCommandsWithLoop) {
  RandomSession(2, 1000, /*keep_open=*/false, /*loop=*/true, /*resume=*/true);
}

TEST(Session, RandomCommandsReplayingFromPowerOn) {
  RandomSession(3, 300, /*keep_open=*/true, /*loop=*/false, /*resume=*/false);
}

}  // namespace
}  // namespace app
