#include "platform/program_data.h"

#include <cstring>

namespace platform {
namespace {

struct Variable {
  void* address;
  std::size_t bytes;
  std::size_t offset;  // into an image
};

// Every listed variable, and their bytes as the process started. Filled
// while the process starts (the units' ProgramData), read-only after.
struct Registry {
  std::vector<Variable> variables;
  std::vector<std::byte> load_image;
};

Registry& Variables() {
  static Registry registry;
  return registry;
}

}  // namespace

void ProgramData::Add(const volatile void* address, std::size_t bytes) {
  Registry& r = Variables();
  auto* start = static_cast<const std::byte*>(const_cast<const void*>(address));
  r.variables.push_back({const_cast<void*>(address), bytes, r.load_image.size()});
  r.load_image.insert(r.load_image.end(), start, start + bytes);
}

ProgramImage::ProgramImage() : bytes_(Variables().load_image) {}

void ProgramImage::Load() const {
  for (const Variable& v : Variables().variables)
    std::memcpy(v.address, bytes_.data() + v.offset, v.bytes);
}

void ProgramImage::Save() {
  for (const Variable& v : Variables().variables)
    std::memcpy(bytes_.data() + v.offset, v.address, v.bytes);
}

}  // namespace platform
