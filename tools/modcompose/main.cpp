// modcompose: writes the intro's module from its sources, or checks it.
//   modcompose <music dir> <module.bin>          write the module
//   modcompose --check <music dir> <module.bin>  exit 1 unless the file matches
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/file_io.h"
#include "tools/modcompose/modcompose.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: modcompose [--check] <music dir> <module.bin>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  app::PrepareProcess();
  namespace mc = assets::modcompose;
  const bool check = argc == 4 && std::string(argv[1]) == "--check";
  if (argc != (check ? 4 : 3)) return Usage();
  const std::filesystem::path music_dir = argv[check ? 2 : 1];
  const std::filesystem::path module_path = argv[check ? 3 : 2];
  std::vector<std::uint8_t> image;
  try {
    image = mc::ComposeModule(music_dir);
  } catch (const mc::ComposeError& e) {
    std::fprintf(stderr, "modcompose: %s\n", e.what());
    return 1;
  }
  if (check) {
    std::ifstream in(module_path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "modcompose: %s: cannot be read\n", module_path.c_str());
      return 1;
    }
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (stored != image) {
      std::fprintf(stderr, "modcompose: %s differs from its sources in %s (%zu vs %zu bytes)\n",
                   module_path.c_str(), music_dir.c_str(), stored.size(), image.size());
      return 1;
    }
    return 0;
  }
  try {
    tools::WriteWholeFile(module_path, image);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "modcompose: %s\n", e.what());
    return 1;
  }
  std::printf("modcompose: %s, %zu bytes\n", module_path.c_str(), image.size());
  return 0;
}
