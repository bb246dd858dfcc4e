#include "music/song.h"

namespace music {

ModuleState Module;
SongState Song;
std::array<ChannelState, 4> Channels;
std::uint16_t CardPort = 0x220;
std::uint16_t LoadStatus = 0;

}  // namespace music
