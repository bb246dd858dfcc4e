// The whole intro on the emulated machine: a complete run, a machine without
// a coprocessor, and runs that end early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/frame_clock.h"
#include "driver/intro.h"
#include "driver/scenes.h"
#include "platform/machine.h"
#include "platform/vga.h"

namespace {

constexpr platform::FarPtr kBiosTimer{0xFEA5, 0xF000};
constexpr std::uint32_t kPage = 64000;

struct Scene {
  std::string name;
  double at;  // seconds of virtual time
};

// A machine that collects what the intro writes to the console and when each
// scene begins.
struct Intro {
  explicit Intro(platform::MachineConfig config = {})
      : machine(WithConsole(std::move(config), console)) {
    machine.SetSceneSink([this](std::string_view name, platform::Clocks t) {
      scenes.push_back({std::string(name), platform::ToSeconds(t)});
    });
  }
  static platform::MachineConfig WithConsole(platform::MachineConfig c, std::string& out) {
    c.console = [&out](std::string_view text) { out += text; };
    return c;
  }
  double SceneStart(const std::string& name) const {
    for (const Scene& s : scenes) {
      if (s.name == name) return s.at;
    }
    ADD_FAILURE() << "no scene " << name;
    return 0;
  }

  std::string console;
  std::vector<Scene> scenes;
  platform::Machine machine;
};

TEST(IntroRun, CompleteRunGivesBackWhatItChanged) {
  Intro run;
  platform::MachineScope scope(run.machine);
  ASSERT_EQ(run.machine.vector(8), kBiosTimer);
  ASSERT_EQ(run.machine.timer_reload(), 0);

  EXPECT_EQ(driver::IntroMain(), 0);

  EXPECT_EQ(run.console,
            "Yet Another Sideways Production!\r\n"
            "Please keep in mind that this is only a 32kb intro!\r\n");
  EXPECT_EQ(run.machine.vector(8), kBiosTimer);
  EXPECT_EQ(run.machine.timer_reload(), 0);
  EXPECT_EQ(run.machine.vga().bios_mode(), 0x03);
  EXPECT_EQ(run.machine.heap_in_use(), 0u);
  EXPECT_EQ(run.machine.dos_in_use(), 0u);
  // The WorkPage and at most two pages of a scene, and a few small tables.
  EXPECT_GE(run.machine.heap_peak(), 2 * kPage);
  EXPECT_LE(run.machine.heap_peak(), 3 * kPage + 4096);

  // The scenes of the table, in its order, each within 50 ms of the time the
  // table gives it (the run's length among them, which the hosts' progress
  // estimate reads).
  ASSERT_EQ(run.scenes.size(), driver::kSceneCount);
  for (std::size_t i = 0; i < driver::kSceneCount; ++i) {
    EXPECT_EQ(run.scenes[i].name, driver::kScenes[i].name);
    EXPECT_NEAR(run.scenes[i].at, driver::kScenes[i].starts_at_seconds, 0.05) << run.scenes[i].name;
  }
}

TEST(IntroRun, PagesBetweenScenesTakeTheirTime) {
  // Spans that the sequence's own waits fix, whatever the scenes do: the
  // credit pages (0.5 s and three of 1.5 s), the backdrop's 3 s with a pulse,
  // the greetings (14 pages of 0.5 s) with a pulse.
  Intro run;
  platform::MachineScope scope(run.machine);
  ASSERT_EQ(driver::IntroMain(), 0);
  const double pulse = 6.4 + platform::ToSeconds(32768 * 4 * platform::kIoCost);
  const double refresh = 1 / 70.086;  // a SetPalette waits for a retrace
  struct Span {
    const char* from;
    const char* to;
    double seconds;
  } spans[] = {
      {"credits", "face", 5.0},
      {"terrain", "flight", 3.0 + pulse},
      {"greetings", "rotozoomer", 7.0 + pulse},
  };
  for (const Span& s : spans) {
    double took = run.SceneStart(s.to) - run.SceneStart(s.from);
    EXPECT_GT(took, s.seconds) << s.from;
    EXPECT_LT(took, s.seconds + 2 * refresh + 0.005) << s.from;
  }
}

TEST(IntroRun, ScenesTakeTheirTime) {
  // Spans that the scenes' own clocks fix, each with what the sequence does
  // up to the next scene: the face's 12 s and the cube's 5 s by
  // ElapsedSeconds, the flight's 11,700 interrupts at reload 1193, the
  // rotozoomer's 512 and the plasma's 300 frames at the refresh (the first
  // frame waits for a retrace already due), each of the three followed by a
  // pulse.
  Intro run;
  platform::MachineScope scope(run.machine);
  ASSERT_EQ(driver::IntroMain(), 0);
  const double pulse = 6.4 + platform::ToSeconds(32768 * 4 * platform::kIoCost);
  const double refresh = 1 / 70.086;
  const double interrupt = platform::ToSeconds(1193);
  struct Span {
    const char* from;
    const char* to;
    double seconds;
  } spans[] = {
      {"face", "terrain", 12.0 + pulse},
      {"flight", "greetings", 11701 * interrupt},
      {"rotozoomer", "plasma", 511 * refresh + pulse},
      {"plasma", "cube", 299 * refresh + pulse},
      {"cube", "end", 5.0},
  };
  for (const Span& s : spans) {
    double took = run.SceneStart(s.to) - run.SceneStart(s.from);
    EXPECT_GT(took, s.seconds) << s.from;
    EXPECT_LT(took, s.seconds + 2 * refresh + 0.005) << s.from;
  }
  // The title's 64 fade steps, each on a retrace, before the backdrop's
  // computation.
  EXPECT_GT(run.SceneStart("credits") - run.SceneStart("title"), 63 * refresh);
}

TEST(IntroRun, WithoutCoprocessorStopsBeforeAnyModeChange) {
  platform::MachineConfig config;
  config.coprocessor = false;
  Intro run(config);
  platform::MachineScope scope(run.machine);
  std::vector<std::uint8_t> before(0x20000), after(0x20000);
  platform::ReadBlock(0xA0000, before.data(), before.size());

  EXPECT_EQ(driver::IntroMain(), 255);

  EXPECT_EQ(run.console, "Numeric co-processor required\r\n");
  EXPECT_EQ(run.machine.vga().bios_mode(), 0x03);
  EXPECT_EQ(platform::Peek8(platform::kBiosDataLinear + 0x49), 0x03);
  // Video memory holds what it held, but for the message on the text screen.
  platform::ReadBlock(0xA0000, after.data(), after.size());
  const std::string message = "Numeric co-processor required";
  for (std::size_t i = 0; i < message.size(); ++i) {
    before[0x18000 + 2 * i] = std::uint8_t(message[i]);
    before[0x18000 + 2 * i + 1] = 0x07;
  }
  EXPECT_TRUE(before == after);
  EXPECT_TRUE(run.scenes.empty());
  EXPECT_EQ(run.machine.heap_peak(), 0u);
}

// Who holds vector 8, from one pacing point to the next.
class VectorWatch : public platform::Pacer {
 public:
  struct Owner {
    platform::FarPtr vector;
    double from;              // seconds
    bool steady_rate = true;  // the timer at 1193 at every look while the owner held it
  };
  explicit VectorWatch(platform::Machine& m) : machine_(m) {}
  void Pace(platform::Clocks now) override {
    platform::FarPtr v = machine_.vector(8);
    if (owners.empty() || !(owners.back().vector == v)) {
      owners.push_back({v, platform::ToSeconds(now)});
    }
    if (machine_.timer_reload() != 1193) owners.back().steady_rate = false;
  }
  std::vector<Owner> owners;

 private:
  platform::Machine& machine_;
};

TEST(IntroRun, SceneHandlersSitOnThePlayerForTheirScenes) {
  Intro run;
  platform::MachineScope scope(run.machine);
  VectorWatch watch(run.machine);
  run.machine.SetPacer(&watch);
  watch.Pace(run.machine.Now());
  ASSERT_EQ(driver::IntroMain(), 0);
  watch.Pace(run.machine.Now());

  const platform::FarPtr face = platform::CodeAddress(&driver::FaceTimerHandler);
  const platform::FarPtr flight = platform::CodeAddress(&driver::FlightTimerHandler);
  const auto& o = watch.owners;
  ASSERT_EQ(o.size(), 7u);
  const platform::FarPtr player = o[1].vector;
  std::vector<platform::FarPtr> expected = {kBiosTimer, player, face,      player,
                                            flight,     player, kBiosTimer};
  for (std::size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i].vector, expected[i]) << i;
  EXPECT_NE(player, kBiosTimer);

  // The scene handlers run at the player's 1000.15 interrupts a second: the
  // face for its 12 s, the flight until TickCount passes 11,700.
  EXPECT_TRUE(o[2].steady_rate);
  EXPECT_TRUE(o[4].steady_rate);
  EXPECT_NEAR(o[3].from - o[2].from, 12.0, 0.05);
  EXPECT_NEAR(o[5].from - o[4].from, 11700 / 1000.15, 0.05);
  EXPECT_GT(driver::TickCount, 11700);
  EXPECT_LT(driver::TickCount, 11700 + 20);  // the frame after the count passed
  EXPECT_NEAR(o[2].from, run.SceneStart("face"), 0.05);
  EXPECT_NEAR(o[4].from, run.SceneStart("flight"), 0.05);
}

// --- Early ends ------------------------------------------------------------

// Asks the machine to stop once virtual time reaches `at`, as a window host
// does when its window is closed.
class StopAt : public platform::Pacer {
 public:
  StopAt(platform::Machine& m, double at) : machine_(m), at_(platform::FromSeconds(at)) {}
  void Pace(platform::Clocks now) override {
    if (now >= at_ && !machine_.StopRequested()) machine_.RequestStop(130);
  }

 private:
  platform::Machine& machine_;
  platform::Clocks at_;
};

TEST(IntroRun, EarlyStopRestoresTimerVectorAndTextMode) {
  // From the start-up through every scene: the title, the backdrop's
  // computation, the credits, the face (its handler on top of the player's),
  // a pulse, the terrain, the flight (its handler), the greetings, the
  // rotozoomer, the pulse of the text screen, the plasma, the cube.
  for (double at : {0.0, 1.0, 2.0, 5.0, 12.0, 22.0, 30.0, 40.0, 55.0, 65.0, 72.0, 80.0, 88.0}) {
    Intro run;
    platform::MachineScope scope(run.machine);
    StopAt stop(run.machine, at);
    run.machine.SetPacer(&stop);
    int code = -1;
    try {
      driver::IntroMain();
    } catch (const platform::StopRequest& s) {
      code = s.exit_code;
    }
    EXPECT_EQ(code, 130) << at;
    EXPECT_EQ(run.machine.vector(8), kBiosTimer) << at;
    EXPECT_EQ(run.machine.timer_reload(), 0) << at;
    EXPECT_EQ(run.machine.vga().bios_mode(), 0x03) << at;
    EXPECT_EQ(platform::Peek8(platform::kBiosDataLinear + 0x49), 0x03) << at;
    EXPECT_TRUE(platform::InterruptsEnabled()) << at;
    EXPECT_EQ(run.machine.dos_in_use(), 0u) << at;  // the player's patterns freed
    EXPECT_TRUE(run.console.empty()) << at;
  }
}

TEST(IntroRun, FatalErrorRestoresTimerVectorAndTextMode) {
  // A fault raised from inside a platform call in the middle of the run (here
  // from the display's retrace event, once).
  for (double at : {4.0, 15.0, 45.0, 70.0}) {
    Intro run;
    platform::MachineScope scope(run.machine);
    bool thrown = false;
    run.machine.SetFrameSink([&](const platform::Frame&, platform::Clocks t) {
      if (!thrown && platform::ToSeconds(t) >= at) {
        thrown = true;
        throw platform::FatalError("test fault");
      }
    });
    EXPECT_THROW(driver::IntroMain(), platform::FatalError) << at;
    EXPECT_TRUE(thrown);
    EXPECT_EQ(run.machine.vector(8), kBiosTimer) << at;
    EXPECT_EQ(run.machine.timer_reload(), 0) << at;
    EXPECT_EQ(run.machine.vga().bios_mode(), 0x03) << at;
  }
}

}  // namespace
