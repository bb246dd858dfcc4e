#include "tools/assetgen/badge.h"

#include <algorithm>
#include <cmath>

namespace assetgen {
namespace {

// The emblem, in pixels from the picture's top-left corner. A VGA pixel of
// the 320 x 200 mode shows 1.2 times as tall as it is wide, so the shape is
// laid out in display units: y distances are multiplied by kAspect, and the
// medallion is round on the screen (61 pixels across, 51 rows down).
constexpr double kCentre = 32.0;
constexpr double kAspect = 1.2;
constexpr double kOuter = 30.6;     // disc radius
constexpr double kRimInner = 24.6;  // the rim runs from here to kOuter
constexpr double kRimHeight = 3.2;
constexpr double kPlateHeight = 0.6;  // the plate inside the rim, a shallow dome
constexpr double kPlateDome = 1.2;
// The "S": two bowls of radius kBowl stacked on the centre, drawn with a
// stroke of half width kStroke, stretched across by kStretch.
constexpr double kBowl = 7.6;
constexpr double kStroke = 3.9;
constexpr double kStretch = 1.28;
constexpr double kLetterHeight = 2.4;
constexpr double kLetterBevel = 1.6;  // width of its rounded edge

// Light from the top left and in front (x right, y down, z out of the picture).
constexpr double kLight[3] = {-0.52, -0.62, 0.59};
constexpr double kAmbient = 0.10;

double Length(double x, double y) { return std::sqrt(x * x + y * y); }

double SmoothStep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Distance from (dx, dy), relative to a bowl's centre, to that bowl's arc.
// The upper bowl leaves out the sector from 30 degrees above the right
// horizontal down to its bottom point; the lower bowl is the upper turned a
// half turn.
double ArcDistance(double dx, double dy, bool lower) {
  if (lower) dx = -dx, dy = -dy;
  double r = Length(dx, dy);
  bool gap = dx > 0 && dy > -0.5 * r;
  if (!gap) return std::abs(r - kBowl);
  double to_bottom = Length(dx, dy - kBowl);
  double to_end = Length(dx - kBowl * 0.8660254037844386, dy + kBowl * 0.5);
  return std::min(to_bottom, to_end);
}

// Height of the surface at (x, y), and the material's brightness there.
struct Surface {
  double height;
  double albedo;
};

// (x, y) in display units from the centre.
Surface SurfaceAt(double dx, double dy) {
  double r = Length(dx, dy);
  if (r >= kRimInner) {
    // Rim: a rounded ring.
    double u = (r - (kRimInner + kOuter) / 2) / ((kOuter - kRimInner) / 2);
    double h = kRimHeight * std::sqrt(std::max(0.0, 1 - u * u));
    return {h, 0.95};
  }
  double q = r / kRimInner;
  double plate = kPlateHeight + kPlateDome * (1 - q * q);
  double sx = dx / kStretch;
  double d = std::min(ArcDistance(sx, dy + kBowl, false), ArcDistance(sx, dy - kBowl, true));
  double letter = kLetterHeight * SmoothStep((kStroke - d) / kLetterBevel);
  return {plate + letter, letter > 0 ? 0.80 + 0.2 * letter / kLetterHeight : 0.46};
}

// Brightness 0..1 of the lit surface at (x, y), in display units from the centre.
double Shade(double x, double y) {
  constexpr double e = 0.35;
  Surface s = SurfaceAt(x, y);
  double gx = (SurfaceAt(x + e, y).height - SurfaceAt(x - e, y).height) / (2 * e);
  double gy = (SurfaceAt(x, y + e).height - SurfaceAt(x, y - e).height) / (2 * e);
  double n[3] = {-gx, -gy, 1.0};
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& c : n) c /= len;
  double diffuse = std::max(0.0, n[0] * kLight[0] + n[1] * kLight[1] + n[2] * kLight[2]);
  // Highlight: the half vector between the light and the viewer, to the 16th power.
  double half[3] = {kLight[0], kLight[1], kLight[2] + 1.0};
  double hl = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
  double highlight = std::max(0.0, (n[0] * half[0] + n[1] * half[1] + n[2] * half[2]) / hl);
  for (int i = 0; i < 4; ++i) highlight *= highlight;
  return std::min(1.0, kAmbient + s.albedo * diffuse + 0.45 * highlight);
}

}  // namespace

std::vector<std::uint8_t> MakeBadgePicture() {
  std::vector<std::uint8_t> picture(kBadgeBytes, 0);
  constexpr int kSub = 4;  // samples per pixel across and down, for a smooth edge
  for (int y = 0; y < kBadgeSize; ++y) {
    for (int x = 0; x < kBadgeSize; ++x) {
      double sum = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          double px = x + (sx + 0.5) / kSub - kCentre;
          double py = (y + (sy + 0.5) / kSub - kCentre) * kAspect;
          if (Length(px, py) < kOuter) sum += Shade(px, py);
        }
      }
      double level = sum / (kSub * kSub) * kBadgeTopColour;
      picture[y * kBadgeSize + x] = std::uint8_t(std::clamp(int(level + 0.5), 0, kBadgeTopColour));
    }
  }
  return picture;
}

}  // namespace assetgen
