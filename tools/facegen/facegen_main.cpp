// facegen: turns the face description (assets/face/face.txt) into the stored
// dot-cloud records (assets/stored/face_points.bin).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <tuple>

#include "tools/facegen/face_model.h"

namespace {

const char kUsage[] = "usage: facegen DESCRIPTION OUTPUT\n";

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

// Written under a temporary name and renamed into place, so a failed run
// leaves no half-written output.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::path temp = path;
  temp += ".partial";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(temp);
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp);
    throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const std::filesystem::path source = argv[1];
    const facegen::Description d =
        facegen::ParseDescription(ReadText(source), source.filename().string());
    const std::vector<facegen::Record> records = facegen::BuildRecords(d);
    std::set<std::tuple<int, int, int>> distinct;
    for (const auto& r : records) distinct.insert({r.x, r.y, r.z});
    WriteBytes(argv[2], facegen::EncodeRecords(records));
    std::printf("facegen: %zu records, %zu distinct, to %s\n", records.size(), distinct.size(),
                argv[2]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "facegen: %s\n", e.what());
    return 1;
  }
}
