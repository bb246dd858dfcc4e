// The whole intro on the emulated machine: a complete run, a machine without
// a coprocessor, and runs that end early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/intro.h"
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
  explicit Intro(platform::MachineConfig config = {}) : machine(WithConsole(std::move(config), console)) {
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

  std::vector<std::string> names;
  for (const Scene& s : run.scenes) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"title", "credits", "face", "terrain", "flight",
                                             "greetings", "rotozoomer", "plasma", "cube", "end"}));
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
  for (double at : {0.0, 0.3, 2.0, 7.0, 12.0, 16.0, 25.0, 30.0, 38.0, 44.0}) {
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
    EXPECT_TRUE(run.console.empty()) << at;
  }
}

TEST(IntroRun, FatalErrorRestoresTimerVectorAndTextMode) {
  // A fault raised from inside a platform call in the middle of the run (here
  // from the display's retrace event, once).
  for (double at : {4.0, 20.0, 36.0}) {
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
