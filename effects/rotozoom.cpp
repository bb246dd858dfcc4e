#include "effects/rotozoom.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "assets/assets.h"
#include "driver/display.h"
#include "driver/video_mode.h"
#include "platform/program_data.h"

namespace effects {

platform::FarPtr RotoTexture;
std::uint16_t RotoFrame = 0;
const platform::ProgramData kRotoData{RotoTexture, RotoFrame};

const std::array<std::int16_t, 320> RotoSine = [] {
  std::array<std::int16_t, 320> t{};
  for (int k = 0; k < 256; ++k)
    t[k] = std::int16_t(std::lround(32768.0 * std::sin(2 * std::numbers::pi * k / 256)));
  t[64] = 32767;  // 32768 does not fit
  t[192] = -32766;
  for (int k = 256; k < 320; ++k) t[k] = t[k - 256];
  return t;
}();

const std::array<std::uint16_t, 128> ZoomTable = [] {
  // Entries 0..64, close to 3635 + 3299 cos(2 pi k / 128); the rest mirror them.
  static constexpr std::uint16_t kHalf[65] = {
      6934, 6931, 6919, 6899, 6871, 6836, 6792, 6742, 6683, 6618, 6545, 6465, 6378,
      6285, 6185, 6080, 5968, 5851, 5728, 5600, 5468, 5331, 5190, 5045, 4897, 4746,
      4592, 4436, 4278, 4119, 3958, 3796, 3635, 3474, 3312, 3151, 2992, 2834, 2678,
      2524, 2373, 2225, 2080, 1939, 1802, 1670, 1542, 1419, 1302, 1190, 1085, 985,
      892,  805,  725,  652,  587,  528,  478,  434,  399,  371,  351,  339,  336};
  std::array<std::uint16_t, 128> t{};
  for (int k = 0; k < 128; ++k) t[k] = kHalf[k <= 64 ? k : 128 - k];
  return t;
}();

namespace {

// Upper 16 bits of a signed 32-bit product (the product divided by 65536,
// rounded down).
std::int16_t Hi(std::int32_t product) { return std::int16_t(product >> 16); }

}  // namespace

RotoSteps ComputeRotoSteps(std::uint16_t zoom, std::uint8_t angle) {
  RotoSteps s;
  std::int32_t z = zoom;
  s.sine = RotoSine[angle];
  s.cosine = RotoSine[angle + 64];
  s.du_col = Hi(z * s.cosine);
  s.dv_col = Hi((z * driver::kPageHeight / driver::kPageWidth) * s.sine);  // shortened by 200/320
  s.du_row = std::int16_t(-Hi(z * s.sine));                                // the negated upper half
  s.dv_row = s.du_col;
  s.u_base = std::uint16_t(-160 * (s.du_col + s.du_row));
  s.v_base = std::uint16_t(-75 * (s.dv_col + s.dv_row));
  return s;
}

void BuildRotoTexture(platform::FarPtr texture, const std::uint8_t* picture) {
  std::uint8_t* t = platform::RamPtr(texture, kRotoTextureBytes);
  std::memset(t, 0, kRotoTextureBytes);
  for (int r = 0; r < 50; ++r) std::memcpy(t + r * 256, picture + (49 - r) * 160, 160);
}

void RenderRotozoom(std::uint16_t zoom, std::uint8_t angle) {
  const RotoSteps s = ComputeRotoSteps(zoom, angle);
  const std::uint8_t* texture = platform::RamPtr(RotoTexture, kRotoTextureBytes);
  const auto du_col = std::uint16_t(s.du_col), dv_col = std::uint16_t(s.dv_col);
  std::uint8_t row[driver::kPageWidth];
  // Every row but the last, which stays as the mode set cleared it.
  for (int y = 0; y < driver::kPageHeight - 1; ++y) {
    // Each row starts on a whole texel row of the upper half (AND 7F00h).
    auto v = std::uint16_t((s.v_base + (y + 1) * s.dv_row) & 0x7F00);
    auto u = std::uint16_t(s.u_base + (y + 1) * s.du_row);
    for (int x = 0; x < driver::kPageWidth; ++x) {
      row[x] = texture[((v >> 8) & 0x7F) << 8 | (u >> 8)];
      u = std::uint16_t(u + du_col);
      v = std::uint16_t(v + dv_col);
    }
    platform::WriteBlock(driver::kScreen.Linear() + std::uint32_t(y * driver::kPageWidth), row,
                         sizeof row);
  }
}

void RunRotozoomerOn(const std::uint8_t* picture, bool resume) {
  if (!resume) {
    RotoTexture = platform::HeapAlloc(kRotoTextureBytes);
    BuildRotoTexture(RotoTexture, picture);
    driver::SetMode(0x0013);  // also clears the screen (row 199 stays 0)
    driver::SetPalette(driver::BasePalette.data());
    RotoFrame = 0;
  }
  // No retrace wait: as fast as the processor allows, one frame budget each.
  while (RotoFrame < 512) {
    RenderRotozoom(ZoomTable[RotoFrame % 128], std::uint8_t(RotoFrame % 256));
    platform::EndFrame();
    ++RotoFrame;
    // The next frame (or the scene's end) can be a resumed run's first.
    platform::AnnounceResumePoint();
  }
  driver::SetMode(0x0003);
  platform::HeapFree(RotoTexture, kRotoTextureBytes);
}

void RunRotozoomer(bool resume) { RunRotozoomerOn(assets::kTitlePicture, resume); }

}  // namespace effects
