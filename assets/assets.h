// The intro's stored assets, compiled into the program.
#pragma once

#include <cstddef>

extern "C++" {
// ModuleImage: the 13,896-byte four-channel "M.K." module (assets/music/,
// made by tools/modcompose).
extern const unsigned char kModuleImage[];
extern const std::size_t kModuleImage_size;
}
