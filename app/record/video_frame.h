// The video's pictures: a frame scaled as the screenshots are, into the
// planes an encoder takes.
#pragma once

#include <cstdint>
#include <vector>

#include "app/io/picture.h"
#include "platform/frame.h"

namespace app {

// The frame at `width` x `height` exactly as ScaleFrame makes it (4:3,
// centred, crisp pixels), as three planes of bytes: green, blue, red (the
// order of H.264's and FFV1's RGB). `planes[p]` rows are `strides[p]` bytes
// apart; the letterbox borders are left as they are. `columns` is scratch
// space kept by the caller.
void ScaleToPlanes(const platform::Frame& frame, int width, int height,
                   std::uint8_t* const planes[3], const int strides[3], std::vector<int>& columns);

}  // namespace app

namespace app {

// The same picture in YUV 4:2:0, BT.709 limited range (a playable video's
// format): `planes` Y, Cb, Cr. Each chroma sample is the mean of its four
// pixels' colours; the letterbox borders are drawn black. `scratch` is kept
// by the caller.
void ScaleToYuv420(const platform::Frame& frame, int width, int height,
                   std::uint8_t* const planes[3], const int strides[3],
                   std::vector<std::uint16_t>& scratch);
// The same with the frame stretched over the whole output, for pixels that
// are not square (a video whose stream says how wide they are).
void ScaleToYuv420Filled(const platform::Frame& frame, int width, int height,
                         std::uint8_t* const planes[3], const int strides[3],
                         std::vector<std::uint16_t>& scratch);

}  // namespace app
