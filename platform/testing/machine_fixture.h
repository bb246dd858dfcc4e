// Test helpers: a fixture whose test runs on a machine of its own, current
// for the test's lifetime, and one whose machine is in the BIOS's mode 13h
// (320x200 in 256 colours, the screen at A000:0000) from the start.
#pragma once

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/pc.h"

namespace platform::testing {

// The BIOS's mode set (int 10h, AH 0) to `mode`.
inline void SetBiosMode(std::uint8_t mode) {
  Regs r;
  r.ax = mode;
  Int10(r);
}

// `Base` is ::testing::Test or a ::testing::TestWithParam<...>.
template <class Base = ::testing::Test>
class MachineFixture : public Base {
 protected:
  Machine machine_;
  MachineScope scope_{machine_};
};

template <class Base = ::testing::Test>
class Mode13hFixture : public MachineFixture<Base> {
 protected:
  Mode13hFixture() { SetBiosMode(0x13); }
};

}  // namespace platform::testing
