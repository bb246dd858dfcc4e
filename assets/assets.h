// The intro's stored assets, compiled into the program. Each is written by a
// converter in tools/ from its readable source in assets/; assets_tests
// checks that the two agree.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C++" {
// ModuleImage: the 13,896-byte four-channel "M.K." module (assets/music/,
// made by tools/modcompose).
extern const unsigned char kModuleImage[];
extern const std::size_t kModuleImage_size;

// The caption font and the two pictures as the build embeds them; use the
// names in namespace assets below.
extern const unsigned char embedded_caption_font[];
extern const std::size_t embedded_caption_font_size;
extern const unsigned char embedded_badge_picture[];
extern const std::size_t embedded_badge_picture_size;
extern const unsigned char embedded_title_picture[];
extern const std::size_t embedded_title_picture_size;
extern const unsigned char embedded_face_points[];
extern const std::size_t embedded_face_points_size;
}

namespace assets {

// CaptionFont: 43 glyphs for the codes '0'..'Z', 30 bytes each: 15 rows from
// the top, each a little-endian word whose bit 15 - c lights column c.
// Source: assets/caption_font/caption_font.txt (tools/assetgen).
inline constexpr std::size_t kCaptionFontBytes = 1290;
inline constexpr const std::uint8_t* kCaptionFont = embedded_caption_font;

// BadgePicture: 64 x 64 colour indices (base palette 0..31), row-major,
// stride 64. Source: tools/assetgen/badge.cpp.
inline constexpr std::size_t kBadgePictureBytes = 4096;
inline constexpr const std::uint8_t* kBadgePicture = embedded_badge_picture;

// TitlePicture: 50 rows of 160 colour indices (base palette 0..19), each
// row stored right to left: stored byte k is picture column 159 - k.
// Source: assets/title/sideways_mask.txt (tools/assetgen).
inline constexpr std::size_t kTitlePictureBytes = 8000;
inline constexpr const std::uint8_t* kTitlePicture = embedded_title_picture;

// FacePoints: the dot-cloud face, 410 records of x, y, z, each a signed
// 16-bit little-endian value. Source: assets/face/face.txt (tools/facegen).
inline constexpr std::size_t kFacePointsBytes = 2460;
inline constexpr const std::uint8_t* kFacePoints = embedded_face_points;

}  // namespace assets
