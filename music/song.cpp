/*
 * Defines the intro's player and makes it active from program start.
 */
#include "music/song.h"

#include "platform/program_data.h"

namespace music {

Player IntroPlayer;
const platform::ProgramData kPlayerData{IntroPlayer};

namespace detail {
Player* active_player = &IntroPlayer;
}

}  // namespace music
