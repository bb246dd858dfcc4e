#include "tools/assetgen/title.h"

#include <algorithm>
#include <cmath>

#include "tools/assetgen/source_text.h"

namespace assetgen {
namespace {

constexpr int W = kTitleWidth, H = kTitleHeight;

// Shading of the letters, in stored pixels and palette levels.
constexpr double kBevel = 2.0;                    // width of the lit or shaded rim
constexpr double kLightX = -0.6, kLightY = -0.8;  // towards the light: top left
constexpr double kBevelContrast = 7.0;     // levels between a rim facing the light and the face
constexpr int kShadowX = 2, kShadowY = 2;  // drop shadow offset, down to the right
constexpr int kShadowColour = 2;
// The face: a chrome gradient, bright sky fading down to the horizon, then
// dark ground brightening towards the foot of the letters.
constexpr double kHorizon = 0.47;  // fraction of the letter height
constexpr double kSkyTop = 19.0, kSkyLow = 12.0, kGroundHigh = 6.0, kGroundLow = 16.0;

bool Inside(const std::vector<bool>& mask, int x, int y) {
  return x >= 0 && x < W && y >= 0 && y < H && mask[y * W + x];
}

}  // namespace

std::vector<bool> ReadTitleMask(std::string_view source) {
  std::vector<SourceLine> lines = ContentLines(source);
  if (lines.size() != std::size_t(H)) {
    Fail(lines.empty() ? 1 : lines.back().number, "the logo's shape has 50 rows");
  }
  std::vector<bool> mask(std::size_t(W) * H);
  for (int y = 0; y < H; ++y) {
    const SourceLine& row = lines[y];
    if (row.text.size() != std::size_t(W)) Fail(row.number, "a row of the logo has 160 characters");
    for (int x = 0; x < W; ++x) {
      char ch = row.text[x];
      if (ch != '#' && ch != '.') Fail(row.number, "the logo's rows hold only '#' and '.'");
      mask[y * W + x] = ch == '#';
    }
  }
  return mask;
}

std::vector<std::uint8_t> ShadeTitle(const std::vector<bool>& mask) {
  std::vector<std::uint8_t> picture(std::size_t(W) * H, 0);
  int top = H, bottom = -1;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (mask[y * W + x]) top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (bottom < 0) return picture;
  double height = bottom - top + 1;

  // A softened copy of the shape, whose slope gives each rim pixel its
  // outward direction.
  std::vector<double> soft(std::size_t(W) * H, 0.0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      double sum = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) sum += Inside(mask, x + dx, y + dy) ? 1.0 : 0.0;
      }
      soft[y * W + x] = sum / 25.0;
    }
  }
  auto soft_at = [&](int x, int y) {
    x = std::clamp(x, 0, W - 1), y = std::clamp(y, 0, H - 1);
    return soft[y * W + x];
  };

  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (!mask[y * W + x]) {
        if (Inside(mask, x - kShadowX, y - kShadowY)) picture[y * W + x] = kShadowColour;
        continue;
      }
      // Distance to the nearest background pixel (the picture's border counts).
      double dist = kBevel + 1;
      for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
          if (!Inside(mask, x + dx, y + dy))
            dist = std::min(dist, std::sqrt(double(dx * dx + dy * dy)));
        }
      }
      double t = (y - top + 0.5) / height;
      double face = t < kHorizon ? kSkyTop + (kSkyLow - kSkyTop) * (t / kHorizon)
                                 : kGroundHigh + (kGroundLow - kGroundHigh) *
                                                     ((t - kHorizon) / (1 - kHorizon));
      double level = face;
      if (dist <= kBevel) {
        double nx = soft_at(x - 1, y) - soft_at(x + 1, y);  // outward normal
        double ny = soft_at(x, y - 1) - soft_at(x, y + 1);
        double len = std::sqrt(nx * nx + ny * ny);
        double facing = len > 1e-9 ? (nx * kLightX + ny * kLightY) / len : 0.0;
        level = face + kBevelContrast * facing;
        if (facing > 0) level = std::max(level, 10.0 + 9.0 * facing);
      }
      picture[y * W + x] = std::uint8_t(std::clamp(int(std::lround(level)), 4, kTitleTopColour));
    }
  }
  return picture;
}

std::vector<std::uint8_t> MirrorRows(const std::vector<std::uint8_t>& picture) {
  std::vector<std::uint8_t> out(picture.size());
  for (int y = 0; y < H; ++y) {
    for (int k = 0; k < W; ++k) out[y * W + k] = picture[y * W + (W - 1 - k)];
  }
  return out;
}

std::vector<std::uint8_t> ConvertTitlePicture(std::string_view source) {
  return MirrorRows(ShadeTitle(ReadTitleMask(source)));
}

}  // namespace assetgen
