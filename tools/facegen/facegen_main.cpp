// facegen: turns the face description (assets/face/face.txt) into the stored
// dot-cloud records (assets/stored/face_points.bin).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <tuple>

#include "tools/facegen/face_model.h"
#include "tools/file_io.h"

namespace {

const char kUsage[] = "usage: facegen DESCRIPTION OUTPUT\n";

}  // namespace

int main(int argc, char** argv) {
  app::PrepareProcess();
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const std::filesystem::path source = argv[1];
    tools::CheckOutputs({source}, {{"", argv[2], app::OutputFormat::kAny}});
    const facegen::Description d =
        facegen::ParseDescription(tools::ReadWholeFile(source), source.filename().string());
    const std::vector<facegen::Record> records = facegen::BuildRecords(d);
    std::set<std::tuple<int, int, int>> distinct;
    for (const auto& r : records) distinct.insert({r.x, r.y, r.z});
    tools::WriteWholeFile(argv[2], facegen::EncodeRecords(records));
    std::printf("facegen: %zu records, %zu distinct, to %s\n", records.size(), distinct.size(),
                argv[2]);
    return 0;
  } catch (const tools::UsageError& e) {
    std::fprintf(stderr, "facegen: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "facegen: %s\n", e.what());
    return 1;
  }
}
