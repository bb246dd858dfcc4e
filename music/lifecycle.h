// The music player's face to the program: finding the card's port, resetting
// the card, loading, starting and stopping, and hooking the player onto the
// timer interrupt.
//
// States (MusicLoaded, MusicPlaying):
//   idle    (false, false) --LoadModule ok--> loaded (failure: stays idle)
//   loaded  (true,  false) --StartMusic--> playing; StopMusic/LoadModule free first
//   playing (true,  true)  --StopMusic, ResetMusic, LoadModule--> stop and free first
#pragma once

#include <cstdint>
#include <string_view>

#include "music/song.h"
#include "platform/pc.h"

namespace music {

// MusicLoaded(), MusicPlaying(): the active player's state (song.h).

// References to the player's two settings, filled by InitMusic.
struct PlayerSettingsRecord {
  std::uint16_t* CardPort = nullptr;
  std::uint16_t* LoadStatus = nullptr;
};
extern PlayerSettingsRecord PlayerSettings;

// Start-up: fills PlayerSettings, then ReadCardPort.
void InitMusic();
// CardPort from ULTRASND, read as CardPortFor does.
void ReadCardPort();
// The card's port for a value of ULTRASND: when its fourth character is a
// comma, 200h + 16 x (second character - '0'); otherwise 220h.
std::uint16_t CardPortFor(std::string_view ultrasnd);

void ResetMusic();  // StopMusic if playing, then ResetCard
void ResetCard();   // FrequencyTable, then the card reset and silent
void LoadModule(platform::FarPtr image, std::uint32_t size);
void StartMusic();  // if loaded and not playing: HookTimer
void StopMusic();   // UnhookTimer if playing, FreePatterns if loaded

// Internal steps, public for tests.
void HookTimer();    // vector 8 and the timer at 1193 (about 1000.15 Hz)
void UnhookTimer();  // the timer at 65536, the vector HookTimer found, voices 0..3 stopped
void FreePatterns();

// The intro sequence's two music steps: ResetMusic, LoadModule(ModuleImage,
// 13,896), StartMusic; and StopMusic, ResetMusic.
void BeginMusic();
void EndMusic();

}  // namespace music
