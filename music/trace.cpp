#include "music/trace.h"

#include <cstdio>

#include "music/song.h"

namespace music {

const char kTraceHeader[] =
    "# tick time_s kind pos row speed | per channel: sample period frequency volume effect param "
    "trigger (N note start, S sample swap, - none)\n"
    "# pos and row are SongPosition and Row after the tick: the next position and the next "
    "row\n";

namespace {

char TriggerName(std::uint16_t t) { return t == NoteStart ? 'N' : t == SampleSwap ? 'S' : '-'; }

}  // namespace

std::string TraceLine(std::uint64_t tick, double seconds) {
  const SongState& s = Song();
  bool row_tick = s.TickCountdown == s.Speed;
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%llu %.6f %s %u %u %u", (unsigned long long)tick, seconds,
                        row_tick ? "row" : "tick", unsigned(s.SongPosition), unsigned(s.Row),
                        unsigned(s.Speed));
  std::string line(buf, std::size_t(n));
  for (const ChannelState& c : Channels()) {
    n = std::snprintf(buf, sizeof buf, " | %u %u %u %u %X %02X %c", unsigned(c.Sample),
                      unsigned(c.Period), unsigned(c.Frequency), unsigned(c.Volume),
                      unsigned(c.Effect), unsigned(c.EffectParam), TriggerName(c.Trigger));
    line.append(buf, std::size_t(n));
  }
  line += '\n';
  return line;
}

}  // namespace music
