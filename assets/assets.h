// The stored assets, embedded by the build from assets/stored/*.bin (each
// made by its generator in tools/ from the readable source in assets/).
// embed_binary defines each symbol at global scope; namespace assets names
// them for the intro's code.
#pragma once

#include <cstddef>

// The dot-cloud face: 410 records of x, y, z, each a signed 16-bit
// little-endian value (2,460 bytes). Source: assets/face/face.txt, made by
// tools/facegen.
extern const unsigned char kFacePoints[];
extern const std::size_t kFacePoints_size;

namespace assets {
using ::kFacePoints;
using ::kFacePoints_size;
}  // namespace assets
