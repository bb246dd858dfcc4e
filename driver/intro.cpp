#include "driver/intro.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "assets/assets.h"
#include "driver/caption.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "driver/probe.h"
#include "driver/scenes.h"
#include "driver/title.h"
#include "driver/video_mode.h"
#include "effects/backdrop.h"
#include "effects/flight.h"
#include "effects/plasma.h"
#include "effects/rotozoom.h"
#include "effects/terrain.h"
#include "music/lifecycle.h"
#include "platform/pc.h"
#include "platform/program_data.h"
#include "scene3d/cube.h"
#include "scene3d/face.h"
#include "scene3d/graphics.h"
#include "scene3d/math3d.h"

namespace driver {
namespace {

// A caption of a text page: its length-prefixed text and the (x, y) of its
// top-left pixel.
struct PageCaption {
  const std::uint8_t* text;
  std::uint16_t x, y;
};

// Text pages draw straight onto the screen in CaptionColour.
void DrawPageCaption(const PageCaption& caption) {
  DrawCaption(caption.text, caption.x, caption.y, CaptionColour, kScreen);
}

// The greetings, each alone on the screen for the 0.5 s of a PauseAndClear.
constexpr PageCaption kGreetings[] = {
    {kCaption<"ZINC">, 120, 40},
    {kCaption<"TUNDRA">, 10, 110},
    {kCaption<"GRANITE">, 15, 170},
    {kCaption<"FOXGLOVE">, 100, 170},
    {kCaption<"QVO">, 10, 10},
    {kCaption<"MOSSBERRY">, 160, 60},
    {kCaption<"SALTPETER">, 1, 170},
    {kCaption<"HALCYON">, 150, 170},
    {kCaption<"BRAMBLE">, 140, 90},
    {kCaption<"CINDERS">, 140, 5},
    {kCaption<"SNOWDROP">, 1, 180},
    {kCaption<"KINGFISH">, 10, 10},
    {kCaption<"ALL@GAZETTE@READERS">, 10, 90},
};

constexpr std::string_view kClosingLines[] = {
    "Yet Another Sideways Production!",                     // 32 characters
    "Please keep in mind that this is only a 32kb intro!",  // 51 characters
};

constexpr std::uint8_t kTimerVector = 8;
constexpr std::uint8_t kGraphicsMode = 0x13;  // 320x200, 256 colours
constexpr std::uint8_t kTextMode = 0x03;      // 80x25 colour text

// What the sequence has changed on the machine, so that an early end can
// give it back.
struct RunState {
  bool have_bios_vector = false;
  platform::FarPtr bios_vector;  // vector 8 at start-up: the BIOS clock handler
  bool mode_changed = false;     // the display is out of the start-up mode
};
RunState Run;
const platform::ProgramData kRunData{Run};

// A scene handler goes on top of the player's: the vector it replaces is
// kept in SavedTimerVector, which the handler chains to.
void InstallSceneHandler(platform::Routine handler) {
  SavedTimerVector = platform::DosGetVector(kTimerVector);
  platform::DosSetVector(kTimerVector, platform::CodeAddress(handler));
}

void RemoveSceneHandler() { platform::DosSetVector(kTimerVector, SavedTimerVector); }

// Tells the host that a scene begins.
void Announce(Scene scene) { platform::AnnounceScene(SceneOf(scene).name); }

// After an early end (the host's stop, a fatal error), whatever step it came
// from: vector 8 back to the BIOS handler found at start-up, whatever is
// installed, the timer back to the BIOS rate, then the start-up video mode.
// Each step is tried on its own and nothing leaves this function.
void RestoreAfterEarlyEnd() noexcept {
  auto attempt = [](auto step) {
    try {
      step();
    } catch (...) {
    }
  };
  // The player's own way back (its vector and the timer rate, the card
  // silent), then the raw restoration makes sure of both.
  attempt([] { music::StopMusic(); });
  attempt([] { music::ResetMusic(); });
  attempt([] { platform::DisableInterrupts(); });
  if (Run.have_bios_vector) {
    attempt([] { platform::DosSetVector(kTimerVector, Run.bios_vector); });
  }
  attempt([] {
    platform::Out8(platform::kPitCommand, platform::kPitChannel0Mode3);
    platform::Out8(platform::kPitChannel0, 0x00);  // reload 0: 65,536, about 18.2 a second
    platform::Out8(platform::kPitChannel0, 0x00);
  });
  attempt([] { platform::EnableInterrupts(); });
  if (Run.mode_changed) {
    attempt([] { driver::SetMode(driver::StartupMode); });
    Run.mode_changed = false;
  }
}

// The presentation, from the music's start to the closing lines. A run
// resumed at a scene goes on right after the scene's announcement (inside
// its frame loop when it was saved there); the scenes' steps follow each
// other, each scene's falling through into the next's announcement.
void RunSequence(std::optional<ResumeAt> resume_at) {
  // Whether the run resumes in `scene`'s frame loop.
  auto resumes_in_loop = [&](Scene scene) {
    return resume_at && resume_at->scene == scene && resume_at->in_frame_loop;
  };
  if (!resume_at) {
    // BeginMusic: from here PlayerTimerHandler serves vector 8 at about
    // 1000 interrupts a second.
    music::BeginMusic();

    // The WorkPage, alive to the end of the flight.
    WorkPage = AllocatePage();

    // Mode 13h.
    Run.mode_changed = true;
    driver::SetMode(kGraphicsMode);

    // --- Title ------------------------------------------------------------
    // Title picture and fade-in.
    Announce(Scene::kTitle);
  }
  switch (resume_at ? resume_at->scene : Scene::kTitle) {
    case Scene::kTitle:
      BlackOutPalette();
      DrawTitlePicture(assets::kTitlePicture);
      FadeInPalette();

      // The fractal backdrop into the WorkPage, under the title; it writes
      // its own colours to DAC entries 1..64.
      effects::DrawFractalBackdrop();

      // --- Credits ----------------------------------------------------------
      // The base palette on a cleared screen.
      Announce(Scene::kCredits);
      [[fallthrough]];
    case Scene::kCredits:
      SetPalette(BasePalette.data());
      ClearPage(kScreen);

      // The credit pages, drawn straight onto the screen.
      DrawPageCaption({kCaption<"CREDITS:::">, 60, 90});
      PauseAndClear();
      // Three lines, one after the other, with no clear between them.
      DrawPageCaption({kCaption<"CODE">, 60, 60});
      DrawPageCaption({kCaption<"MARLOW;@FENWICK">, 60, 90});
      DrawPageCaption({kCaption<"RAZ;@OSKEL">, 60, 120});
      WaitSeconds(1.0);
      PauseAndClear();
      DrawPageCaption({kCaption<"MUSIC@@HALVARD">, 60, 90});
      WaitSeconds(1.0);
      PauseAndClear();
      DrawPageCaption({kCaption<"GFX@@RAZ">, 60, 90});
      WaitSeconds(1.0);
      PauseAndClear();

      // --- Dot-cloud face ---------------------------------------------------
      // The FacePage, for the face scene alone.
      Announce(Scene::kFace);
      [[fallthrough]];
    case Scene::kFace:
      if (!resumes_in_loop(Scene::kFace)) {
        FacePage = AllocatePage();

        // The face's sine table and its colour ramp, DAC entries 255 down
        // to 1.
        scene3d::BuildFaceSineTable();
        scene3d::LoadFaceRamp();

        // The badge slides in from the first interrupt.
        ScrollPos = 0;
        TickCount = 0;
        ScrollStep = +1;

        // Entries 0..31 from BasePalette; 32..255 keep the face's ramp.
        SetPalette(BasePalette.data());

        InstallSceneHandler(&FaceTimerHandler);
      }

      // 12 s by its own clock.
      scene3d::FaceScene(resumes_in_loop(Scene::kFace));

      RemoveSceneHandler();
      FreePage(FacePage);

      // All 256 entries through magenta to black.
      PalettePulse();

      // --- Terrain ----------------------------------------------------------
      // The base palette, for the backdrop.
      Announce(Scene::kTerrain);
      [[fallthrough]];
    case Scene::kTerrain:
      SetPalette(BasePalette.data());

      // The backdrop shows for at least 3 s from here.
      MarkTime();

      // The backdrop drawn under the title, on the screen.
      ShowPage();

      ClearPage(WorkPage);

      // The height field into the WorkPage, under the backdrop.
      effects::MakeTerrain();

      // Spin until 3 s have passed since the backdrop was shown, the
      // generation included.
      WaitUntilElapsed(3.0);

      ClearPage(kScreen);
      PalettePulse();

      // --- Voxel flight -----------------------------------------------------
      // ScrollPos and TickCount from 0 (ScrollStep stays as the face left
      // it), the title typing itself from its first character.
      Announce(Scene::kFlight);
      [[fallthrough]];
    case Scene::kFlight:
      if (!resumes_in_loop(Scene::kFlight)) {
        StartFlightValues();

        InstallSceneHandler(&FlightTimerHandler);
        SetPalette(BasePalette.data());
      }

      // Until TickCount passes 11,700.
      effects::FlyOverTerrain(resumes_in_loop(Scene::kFlight));

      RemoveSceneHandler();
      FreePage(WorkPage);

      // --- Greetings --------------------------------------------------------
      // BasePalette again, entry 30 included (the flight faded it to black).
      Announce(Scene::kGreetings);
      [[fallthrough]];
    case Scene::kGreetings:
      SetPalette(BasePalette.data());
      ClearPage(kScreen);

      // The heading, then each greeting on a page of its own.
      DrawPageCaption({kCaption<"GREETINGS:::">, 100, 90});
      PauseAndClear();
      for (const PageCaption& greeting : kGreetings) {
        DrawPageCaption(greeting);
        PauseAndClear();
      }

      // --- Closing ----------------------------------------------------------
      // The rotozoomer sets mode 13h at its start and leaves text mode 3;
      //     the second pulse pulses the blank text screen.
      PalettePulse();
      Announce(Scene::kRotozoomer);
      [[fallthrough]];
    case Scene::kRotozoomer:
      effects::RunRotozoomer(resumes_in_loop(Scene::kRotozoomer));
      PalettePulse();

      // Mode 13h around the plasma's own mode.
      Announce(Scene::kPlasma);
      [[fallthrough]];
    case Scene::kPlasma:
      driver::SetMode(kGraphicsMode);
      effects::RunPlasma(300);
      driver::SetMode(kGraphicsMode);

      PalettePulse();
      Announce(Scene::kCube);
      [[fallthrough]];
    case Scene::kCube:
      driver::SetMode(kTextMode);

      // The cube switches to 320x200 itself and ends in the start-up mode.
      scene3d::ClosingScene();
      Run.mode_changed = false;

      // The player gives vector 8 and the timer rate back.
      music::EndMusic();

      // The closing lines on the text screen of the start-up mode.
      for (std::string_view line : kClosingLines) {
        platform::DosWrite(line);
        platform::DosWrite("\r\n");
      }
      Announce(Scene::kEnd);
      [[fallthrough]];
    case Scene::kEnd: break;
  }
}

}  // namespace

int IntroMain(std::optional<ResumeAt> resume_at) {
  // A resumed run's start-up was the run's that saved it, its RunState
  // with it.
  if (!resume_at) {
    // Start-up, in this order: the run-time support, which stops the
    //    program before anything else without a numeric coprocessor ...
    if (!platform::CoprocessorPresent()) {
      platform::DosWrite("Numeric co-processor required\r\n");
      return 255;
    }
    Run = RunState{};
  }
  try {
    if (!resume_at) {
      Run.bios_vector = platform::DosGetVector(kTimerVector);
      Run.have_bios_vector = true;
      // ... the music player's defaults and ULTRASND ...
      music::InitMusic();
      // ... the text console (output goes through DOS, nothing to set up) ...
      // ... the graphics toolkit, which records the start-up mode ...
      scene3d::InitGraphics();
      // ... the 3D tables ...
      scene3d::InitRotationTables();
      // ... and last the display adapter probe.
      ProbeDisplay();
    }

    RunSequence(resume_at);
  } catch (...) {
    RestoreAfterEarlyEnd();
    throw;
  }
  return 0;
}

}  // namespace driver
