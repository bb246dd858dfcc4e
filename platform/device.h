// A device on the emulated port bus.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform {

class Device {
 public:
  virtual ~Device() = default;

  // Port accesses. A device sees only the ports it claimed; reads of
  // unclaimed ports return FFh and writes to them are ignored by the bus.
  virtual std::uint8_t In8(std::uint16_t port) = 0;
  virtual void Out8(std::uint16_t port, std::uint8_t value) = 0;
  virtual std::uint16_t In16(std::uint16_t port) {
    std::uint16_t lo = In8(port);
    return std::uint16_t(lo | (In8(std::uint16_t(port + 1)) << 8));
  }
  virtual void Out16(std::uint16_t port, std::uint16_t value) {
    Out8(port, std::uint8_t(value));
    Out8(std::uint16_t(port + 1), std::uint8_t(value >> 8));
  }

  // The earliest virtual time at which the device has work of its own to
  // do (an interrupt, a retrace); kNever if none. The machine calls
  // RunEvent(t) with its clock at t once that time is reached.
  virtual Clocks NextEvent() const { return kNever; }
  virtual void RunEvent(Clocks /*now*/) {}

  // Last virtual time, from `now` on, up to which In8(port) keeps returning
  // the value it returns at `now` as long as nothing writes to the device.
  // Lets the machine fast-forward a polling loop exactly. `now` is always
  // a safe answer.
  virtual Clocks StableUntil(std::uint16_t /*port*/, Clocks now) const { return now; }
};

}  // namespace platform
