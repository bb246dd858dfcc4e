// A 10-second busy wait of the intro in real time: the machine runs the
// timer at 1 kHz with a handler on vector 8 and the program polls the
// elapsed-time clock. Run under /usr/bin/time -v: the host CPU it costs is
// the figure (the busy-wait sleeps instead of spinning).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/machine.h"
#include "platform/pc.h"

namespace {
void TimerHandler() { platform::Out8(0x20, 0x20); }

// Virtual time may not run ahead of the host's: the machine sleeps where it
// would, as in the window without sound.
class HostClockPacer : public platform::Pacer {
 public:
  void Start(platform::Clocks origin) {
    origin_ = origin;
    host_origin_ = std::chrono::steady_clock::now();
  }
  void Pace(platform::Clocks now) override {
    auto due = host_origin_ +
               std::chrono::nanoseconds(std::int64_t(platform::ToSeconds(now - origin_) * 1e9));
    if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(1)) {
      std::this_thread::sleep_until(due);
    }
  }

 private:
  platform::Clocks origin_ = 0;
  std::chrono::steady_clock::time_point host_origin_ = std::chrono::steady_clock::now();
};
}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  platform::Machine machine;
  platform::MachineScope scope(machine);
  HostClockPacer pacer;
  machine.SetPacer(&pacer);
  platform::DosSetVector(8, platform::CodeAddress(&TimerHandler));
  platform::Out8(0x43, 0x36);
  platform::Out8(0x40, 0xA9);
  platform::Out8(0x40, 0x04);
  pacer.Start(machine.Now());
  platform::Clocks end = machine.Now() + platform::FromSeconds(seconds);
  // The polling loop of a wait, compressed the way the intro's waits are.
  platform::Spin(end - machine.Now() - 16);
  while (machine.Now() < end) {
    platform::ReadTickTiming();
    platform::BiosData32(platform::kBiosTickCount);
  }
  std::printf("waited %.3f virtual seconds\n", platform::ToSeconds(machine.Now()));
  return 0;
}
