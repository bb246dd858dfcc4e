// assetgen: writes the stored bytes of the caption font, the title picture
// and the badge from their sources, with an optional PNG preview of each;
// and the program's icon, from the badge's shape.
//
//   assetgen font  assets/caption_font/caption_font.txt assets/stored/caption_font.bin
//   assetgen title assets/title/sideways_mask.txt assets/stored/title_picture.bin
//   assetgen badge assets/stored/badge_picture.bin
//   assetgen icons docs/icons
//
// (each of the first three with [--preview F.png]). Previews use the base
// palette and the display's pixel shape (5 x 6 output pixels per VGA pixel,
// as the intro's 1600 x 1200 screenshots). The icons are the theme's
// folders: SIZE/apps/sideways-intro.png at each size of kIconSizes and
// scalable/apps/sideways-intro.svg.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/io/output.h"
#include "driver/display.h"
#include "tools/assetgen/badge.h"
#include "tools/assetgen/font.h"
#include "tools/assetgen/source_text.h"
#include "tools/assetgen/title.h"
#include "tools/file_io.h"

namespace {

constexpr char kUsage[] =
    "Usage: assetgen font SOURCE.txt OUT.bin [--preview FILE.png]\n"
    "       assetgen title SOURCE.txt OUT.bin [--preview FILE.png]\n"
    "       assetgen badge OUT.bin [--preview FILE.png]\n"
    "       assetgen icons FOLDER\n";

// The sizes of the freedesktop icon theme's folders.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};
constexpr char kIconName[] = "sideways-intro";

// An indexed picture in the base palette, each pixel as a 5 x 6 block.
app::Image Preview(const std::vector<std::uint8_t>& pixels, int width, int height) {
  app::Image image;
  image.width = width * 5;
  image.height = height * 6;
  image.rgb.resize(std::size_t(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      int i = pixels[std::size_t(y / 6) * width + x / 5];
      const std::uint8_t* c = &driver::BasePalette[3 * i];
      image.rgb[std::size_t(y) * image.width + x] = platform::DacRgb(c[0], c[1], c[2]);
    }
  }
  return image;
}

// The badge's colours, 0xRRGGBB.
assetgen::BadgeRamp Ramp() {
  assetgen::BadgeRamp ramp{};
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    const std::uint8_t* c = &driver::BasePalette[3 * i];
    ramp[i] = platform::DacRgb(c[0], c[1], c[2]) & 0xFFFFFF;
  }
  return ramp;
}

// Every icon into the theme's folders under `folder` (which must exist).
int WriteIcons(const std::filesystem::path& folder) {
  if (!std::filesystem::is_directory(folder)) {
    throw std::invalid_argument(folder.string() + " is not a folder");
  }
  assetgen::BadgeRamp ramp = Ramp();
  for (int size : kIconSizes) {
    auto dir = folder / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(dir);
    app::Image image;
    image.width = image.height = size;
    image.alpha = true;
    image.rgb = assetgen::MakeBadgeIcon(size, ramp);
    app::WritePng(dir / (std::string(kIconName) + ".png"), image);
  }
  auto dir = folder / "scalable" / "apps";
  std::filesystem::create_directories(dir);
  std::string svg = assetgen::MakeBadgeSvg(ramp);
  tools::WriteWholeFile(dir / (std::string(kIconName) + ".svg"),
                        std::vector<std::uint8_t>(svg.begin(), svg.end()));
  return 0;
}

// The font: all glyphs in three rows, then sample captions, in colour 30.
std::vector<std::uint8_t> FontSheet(const std::vector<std::uint8_t>& font, int& width,
                                    int& height) {
  const std::vector<std::string> lines = {"0123456789:;<=>?@",
                                          "ABCDEFGHIJKLM",
                                          "NOPQRSTUVWXYZ",
                                          "",
                                          "CREDITS:::",
                                          "MARLOW;@FENWICK",
                                          "MUSIC@@HALVARD",
                                          "BLUE@HORIZONTAL",
                                          "FACELESS@FACE",
                                          "ALL@GAZETTE@READERS",
                                          "THE@END<@WHY=@>OK>@IT?S@4@U"};
  width = 8 + 16 * 28;
  height = 8 + 18 * int(lines.size());
  std::vector<std::uint8_t> sheet(std::size_t(width) * height, 0);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    for (std::size_t i = 0; i < lines[l].size(); ++i) {
      for (int r = 0; r < assetgen::kGlyphRows; ++r) {
        for (int c = 0; c < assetgen::kGlyphWidth; ++c) {
          if (assetgen::GlyphPixel(font, lines[l][i], c, r)) {
            sheet[std::size_t(4 + 18 * l + r) * width + 4 + 16 * i + c] = driver::CaptionColour;
          }
        }
      }
    }
  }
  return sheet;
}

// The title as the screen shows it: doubled to 320 x 100.
std::vector<std::uint8_t> DoubledTitle(const std::vector<std::uint8_t>& stored) {
  std::vector<std::uint8_t> picture = assetgen::MirrorRows(stored);
  std::vector<std::uint8_t> out(320 * 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 320; ++x) out[y * 320 + x] = picture[(y / 2) * 160 + x / 2];
  }
  return out;
}

int Run(const std::vector<std::string_view>& args) {
  std::vector<std::string> positional;
  std::string preview;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--preview") {
      if (i + 1 >= args.size()) {
        throw std::invalid_argument(std::string(args[i]) + " needs a file name");
      }
      preview = args[++i];
    } else if (args[i].starts_with("--")) {
      throw std::invalid_argument("unknown option " + std::string(args[i]));
    } else {
      positional.emplace_back(args[i]);
    }
  }
  if (positional.empty()) throw std::invalid_argument("no asset named");
  const std::string& kind = positional[0];
  if (kind == "icons") {
    if (positional.size() != 2 || !preview.empty()) {
      throw std::invalid_argument("icons wants one folder");
    }
    return WriteIcons(positional[1]);
  }
  std::size_t want = kind == "badge" ? 2 : 3;
  if ((kind != "font" && kind != "title" && kind != "badge") || positional.size() != want) {
    throw std::invalid_argument("expected font, title, badge or icons and its files");
  }
  std::vector<std::uint8_t> bytes, shown;
  int width = 0, height = 0;
  if (kind == "font") {
    bytes = assetgen::ConvertCaptionFont(tools::ReadWholeFile(positional[1]));
    shown = FontSheet(bytes, width, height);
  } else if (kind == "title") {
    bytes = assetgen::ConvertTitlePicture(tools::ReadWholeFile(positional[1]));
    shown = DoubledTitle(bytes), width = 320, height = 100;
  } else {
    bytes = assetgen::MakeBadgePicture();
    shown = bytes, width = height = assetgen::kBadgeSize;
  }
  std::vector<app::OutputName> outputs = {{"", positional.back(), app::OutputFormat::kAny}};
  if (!preview.empty()) outputs.push_back({"--preview", preview, app::OutputFormat::kPng});
  std::vector<std::filesystem::path> inputs;
  if (kind != "badge") inputs.push_back(positional[1]);
  tools::CheckOutputs(inputs, outputs);
  tools::WriteWholeFile(positional.back(), bytes);
  if (!preview.empty()) app::WritePng(preview, Preview(shown, width, height));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  app::PrepareProcess();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    return Run(args);
  } catch (const tools::UsageError& e) {  // a refused output: the usage would not help
    std::fprintf(stderr, "assetgen: %s\n", e.what());
    return 2;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "assetgen: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "assetgen: %s\n", e.what());
    return 1;
  }
}
