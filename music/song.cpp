#include "music/song.h"

namespace music {

Player IntroPlayer;

namespace detail {
Player* active_player = &IntroPlayer;
}

}  // namespace music
