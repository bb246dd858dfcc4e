// The rotozoomer: the title picture as an endlessly tiled 256x256 texture
// that turns once every 256 frames and zooms in and out every 128, drawn
// straight into the mode-13h screen for 512 frames.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc.h"

namespace effects {

// 65,536 bytes from the program heap while the scene runs: 256 rows of 256
// texels, texel (column c, row r) at byte r * 256 + c. Rows 0..49, columns
// 0..159 hold the title picture bottom row first; everything else is 0.
extern platform::FarPtr RotoTexture;
inline constexpr std::uint32_t kRotoTextureBytes = 65536;
inline constexpr std::uint32_t kPictureBytes = 8000;  // 50 rows of 160

// 32768 sin(2 pi k / 256) rounded, k = 0..255, except entry 64 (32767: the
// 16-bit limit) and entry 192 (-32766); entries 256..319 repeat 0..63, so
// entry a + 64 is the cosine of angle a.
extern const std::array<std::int16_t, 320> RotoSine;

// The zoom of frame f is ZoomTable[f mod 128]: 6934 (about 13.5 texels a
// pixel) down to 336 (about 0.65) and back; entry 128 - k equals entry k.
extern const std::array<std::uint16_t, 128> ZoomTable;

// The per-frame values of RenderRotozoom: texture steps per screen column
// and row, and the texture position before row 0 (8.8 fixed point, modulo
// 65536).
struct RotoSteps {
  std::int16_t sine, cosine;  // RotoSine[a], RotoSine[a + 64]
  std::int16_t du_col, dv_col;
  std::int16_t du_row, dv_row;
  std::uint16_t u_base, v_base;
};
RotoSteps ComputeRotoSteps(std::uint16_t zoom, std::uint8_t angle);

// `texture` := the 8,000-byte picture in rows 0..49 (row r from picture row
// 49 - r), zero elsewhere.
void BuildRotoTexture(platform::FarPtr texture, const std::uint8_t* picture);

// Rows 0..198 of the screen (A000:0000) from RotoTexture at zoom `zoom` and
// angle `angle` (0..255); row 199 is not written.
void RenderRotozoom(std::uint16_t zoom, std::uint8_t angle);

// The frame the scene draws next, 0..511.
extern std::uint16_t RotoFrame;

// The scene over any 8,000-byte picture: texture, mode 13h, BasePalette, 512
// frames each closed by EndFrame, text mode 3, texture freed. Between two
// frames its state is all the program's data (RotoTexture, RotoFrame): each
// frame ends with a resume point (platform::AnnounceResumePoint), and
// `resume` goes on at the next frame of a scene whose machine was saved
// there.
void RunRotozoomerOn(const std::uint8_t* picture, bool resume = false);

// The scene over the title picture (assets::kTitlePicture).
void RunRotozoomer(bool resume = false);

}  // namespace effects
