// The intro's stored assets, compiled into the program.
#pragma once

#include <cstddef>

extern "C++" {
// ModuleImage: the 13,896-byte four-channel "M.K." module (assets/music/,
// made by tools/modcompose).
extern const unsigned char kModuleImage[];
extern const std::size_t kModuleImage_size;

// FacePoints: the dot-cloud face, 410 records of x, y, z, each a signed
// 16-bit little-endian value (2,460 bytes) (assets/face/face.txt, made by
// tools/facegen).
extern const unsigned char kFacePoints[];
extern const std::size_t kFacePoints_size;
}
