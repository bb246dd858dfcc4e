// face_preview: pictures of the dot cloud through the scene's own projection
// and colours, to look at while shaping the face description.
//
//   face_preview DESCRIPTION OUTPUT.png [--scale N] [--window X Y W H] [A,B,C ...]
//
// Without angles it draws a sheet of set views (front, turned, profile) and
// the first turn of the scene's own path (A = B = k, C = k + 40).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/io/output.h"
#include "driver/display.h"
#include "platform/frame.h"
#include "scene3d/face.h"
#include "tools/facegen/face_model.h"

namespace {

struct View {
  scene3d::FaceAngles angles;
  std::string label;
};

std::uint32_t Colour(std::uint8_t index) {
  if (index == 0) return 0;
  std::uint8_t r, g, b;
  if (index < 32) {
    r = driver::BasePalette[3 * index], g = driver::BasePalette[3 * index + 1],
    b = driver::BasePalette[3 * index + 2];
  } else {
    int c = 255 - index;
    r = std::uint8_t(c / 4), g = std::uint8_t(c / 8), b = std::uint8_t(c / 5);
  }
  return platform::DacRgb(r, g, b);
}

}  // namespace

int main(int argc, char** argv) {
  app::PrepareProcess();
  if (argc < 3) {
    std::fputs("usage: face_preview DESCRIPTION OUTPUT.png [A,B,C ...]\n", stderr);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    std::ostringstream text;
    text << in.rdbuf();
    auto d = facegen::ParseDescription(text.str(), argv[1]);
    std::vector<scene3d::FacePoint> points;
    for (const auto& r : facegen::BuildRecords(d)) points.push_back({r.x, r.y, r.z});
    scene3d::BuildFaceSineTable();

    std::vector<View> views;
    int scale = 1;
    int wx = 0, wy = 0, ww = 320, wh = 200;  // the part of each picture shown
    for (int i = 3; i < argc; ++i) {
      if (std::string(argv[i]) == "--scale" && i + 1 < argc) {
        scale = std::atoi(argv[++i]);
        if (scale < 1 || scale > 8) throw std::runtime_error("scale must be 1 to 8");
        continue;
      }
      if (std::string(argv[i]) == "--window" && i + 4 < argc) {
        wx = std::atoi(argv[i + 1]), wy = std::atoi(argv[i + 2]);
        ww = std::atoi(argv[i + 3]), wh = std::atoi(argv[i + 4]);
        i += 4;
        if (wx < 0 || wy < 0 || ww < 1 || wh < 1 || wx + ww > 320 || wy + wh > 200) {
          throw std::runtime_error("window must lie within 320 x 200");
        }
        continue;
      }
      int a, b, c;
      if (std::sscanf(argv[i], "%d,%d,%d", &a, &b, &c) != 3) throw std::runtime_error("bad angles");
      views.push_back({{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c)}, argv[i]});
    }
    if (views.empty()) {
      // A = 192 faces the stored -y toward the viewer with z down the screen;
      // C then turns the head about its own vertical axis.
      for (int c : {0, 16, 240, 40, 64, 192}) views.push_back({{192, 0, std::uint8_t(c)}, ""});
      for (int a : {176, 208}) views.push_back({{std::uint8_t(a), 0, 0}, ""});
      for (int k = 0; k < 256; k += 16) {
        views.push_back({{std::uint8_t(k), std::uint8_t(k), std::uint8_t(k + 40)}, ""});
      }
    }
    const int columns = std::max(1, 1300 / (ww * scale)),
              rows = int(views.size() + columns - 1) / columns;
    app::Image sheet;
    sheet.width = columns * (ww + 2) * scale;
    sheet.height = rows * (wh + 2) * scale;
    sheet.rgb.assign(std::size_t(sheet.width) * sheet.height, 0x303030);
    std::vector<std::uint8_t> page(64000);
    for (std::size_t i = 0; i < views.size(); ++i) {
      std::fill(page.begin(), page.end(), 0);
      scene3d::DrawFaceDots(points, views[i].angles, page.data());
      int ox = (int(i % columns) * (ww + 2) + 1) * scale;
      int oy = (int(i / columns) * (wh + 2) + 1) * scale;
      for (int y = 0; y < wh * scale; ++y) {
        for (int x = 0; x < ww * scale; ++x) {
          sheet.rgb[std::size_t(oy + y) * sheet.width + ox + x] =
              Colour(page[(wy + y / scale) * 320 + wx + x / scale]);
        }
      }
    }
    app::WritePng(argv[2], sheet);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "face_preview: %s\n", e.what());
    return 1;
  }
}
