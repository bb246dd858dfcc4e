#include "tools/assetgen/badge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

// (x, y) in display units from the centre; without the letter, the plate
// alone.
Surface SurfaceAt(double dx, double dy, bool letter_too = true) {
  double r = Length(dx, dy);
  if (r >= kRimInner) {
    // Rim: a rounded ring.
    double u = (r - (kRimInner + kOuter) / 2) / ((kOuter - kRimInner) / 2);
    double h = kRimHeight * std::sqrt(std::max(0.0, 1 - u * u));
    return {h, 0.95};
  }
  double q = r / kRimInner;
  double plate = kPlateHeight + kPlateDome * (1 - q * q);
  if (!letter_too) return {plate, 0.46};
  double sx = dx / kStretch;
  double d = std::min(ArcDistance(sx, dy + kBowl, false), ArcDistance(sx, dy - kBowl, true));
  double letter = kLetterHeight * SmoothStep((kStroke - d) / kLetterBevel);
  return {plate + letter, letter > 0 ? 0.80 + 0.2 * letter / kLetterHeight : 0.46};
}

// Brightness 0..1 of the lit surface at (x, y), in display units from the centre.
double Shade(double x, double y, bool letter_too = true) {
  constexpr double e = 0.35;
  auto at = [letter_too](double px, double py) { return SurfaceAt(px, py, letter_too); };
  Surface s = at(x, y);
  double gx = (at(x + e, y).height - at(x - e, y).height) / (2 * e);
  double gy = (at(x, y + e).height - at(x, y - e).height) / (2 * e);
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

// The ramp's colour at `level` (0..kBadgeTopColour, fractional), as 0xRRGGBB.
std::uint32_t RampColour(const BadgeRamp& ramp, double level) {
  level = std::clamp(level, 0.0, double(kBadgeTopColour));
  int low = std::min(int(level), kBadgeTopColour - 1);
  double f = level - low;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    double a = (ramp[low] >> shift) & 0xFF, b = (ramp[low + 1] >> shift) & 0xFF;
    out |= std::uint32_t(std::lround(a + (b - a) * f)) << shift;
  }
  return out;
}

std::string Hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", unsigned(rgb & 0xFFFFFF));
  return text;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// The light's direction across the picture (x right, y down), unit length.
double LightX() { return kLight[0] / std::sqrt(kLight[0] * kLight[0] + kLight[1] * kLight[1]); }
double LightY() { return kLight[1] / std::sqrt(kLight[0] * kLight[0] + kLight[1] * kLight[1]); }

// A linear gradient across a ring of `radius` around the centre, from the
// side the light comes from to the other: the surface is turned about the
// centre, so its shade on the ring depends only on how far along the
// light's direction a point lies, and each stop is the shade there.
std::string RingGradient(const BadgeRamp& ramp, const std::string& id, double radius,
                         bool letter_too) {
  double lx = LightX(), ly = LightY();
  std::string out = "    <linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
                    Number(kCentre + lx * radius) + "\" y1=\"" + Number(kCentre + ly * radius) +
                    "\" x2=\"" + Number(kCentre - lx * radius) + "\" y2=\"" +
                    Number(kCentre - ly * radius) + "\">\n";
  constexpr int kStops = 9;
  for (int i = 0; i < kStops; ++i) {
    double p = 1 - 2.0 * i / (kStops - 1);  // 1 (towards the light) .. -1
    double q = std::sqrt(std::max(0.0, 1 - p * p));
    double x = radius * (p * lx - q * ly), y = radius * (p * ly + q * lx);
    double level = Shade(x, y, letter_too) * kBadgeTopColour;
    out += "      <stop offset=\"" + Number(double(i) / (kStops - 1)) + "\" stop-color=\"" +
           Hex(RampColour(ramp, level)) + "\"/>\n";
  }
  return out + "    </linearGradient>\n";
}

}  // namespace

std::vector<std::uint32_t> MakeBadgeIcon(int size, const BadgeRamp& ramp) {
  // The disc across 64 display units, as in the picture, centred.
  const double unit = 2 * kCentre / size;
  const int sub = size <= 64 ? 8 : 4;  // samples per pixel across and down
  std::vector<std::uint32_t> icon(std::size_t(size) * size, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double level = 0;
      int inside = 0;
      for (int sy = 0; sy < sub; ++sy) {
        for (int sx = 0; sx < sub; ++sx) {
          double px = (x + (sx + 0.5) / sub) * unit - kCentre;
          double py = (y + (sy + 0.5) / sub) * unit - kCentre;
          if (Length(px, py) < kOuter) level += Shade(px, py), ++inside;
        }
      }
      if (inside == 0) continue;
      std::uint32_t alpha = std::uint32_t(std::lround(255.0 * inside / (sub * sub)));
      icon[std::size_t(y) * size + x] =
          alpha << 24 | RampColour(ramp, level / inside * kBadgeTopColour);
    }
  }
  return icon;
}

std::string MakeBadgeSvg(const BadgeRamp& ramp) {
  const double rim_mid = (kRimInner + kOuter) / 2, rim_half = (kOuter - kRimInner) / 2;
  const double outer_slope = rim_mid + rim_half / 2, inner_slope = rim_mid - rim_half / 2;
  auto level_at = [&](double x, double y) {
    return RampColour(ramp, Shade(x, y) * kBadgeTopColour);
  };
  // The letter: the upper bowl from its end 30 degrees above the right
  // horizontal, over the top, down to its bottom point (the centre), then the
  // lower bowl, the upper turned a half turn, to its end; stretched across.
  const double c = 0.8660254037844386 * kBowl, h = 0.5 * kBowl;
  const std::string r = Number(kBowl);
  const std::string path = "M " + Number(c) + " " + Number(-kBowl - h) + " A " + r + " " + r +
                           " 0 1 0 0 0 A " + r + " " + r + " 0 1 1 " + Number(-c) + " " +
                           Number(kBowl + h);
  // Its face, flat on top, and its rounded edge: lit where it faces the
  // light, dark on the other side (the shade at the top of the upper bowl:
  // the face, the outer and the inner edge).
  const double top = -2 * kBowl, edge = kStroke - kLetterBevel / 2;
  const std::uint32_t face = level_at(0, top), lit = level_at(0, top - edge),
                      dark = level_at(0, top + edge);
  const double lift = kLetterBevel / 2;
  auto stroke = [&](std::uint32_t colour, double width, double dx, double dy) {
    return "    <path d=\"" + path + "\" stroke=\"" + Hex(colour) + "\" stroke-width=\"" +
           Number(width) + "\" transform=\"translate(" + Number(dx) + " " + Number(dy) +
           ") scale(" + Number(kStretch) + " 1)\"/>\n";
  };
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- The Sideways intro's badge, made by assetgen icons from tools/assetgen/badge.cpp -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 64 "
      "64\">\n"
      "  <defs>\n" +
      RingGradient(ramp, "outer", outer_slope, true) +
      RingGradient(ramp, "inner", inner_slope, true) +
      RingGradient(ramp, "plate", kRimInner * 0.6, false) +
      "  </defs>\n"
      "  <circle cx=\"32\" cy=\"32\" r=\"" +
      Number(kRimInner) +
      "\" fill=\"url(#plate)\"/>\n"
      "  <circle cx=\"32\" cy=\"32\" r=\"" +
      Number(outer_slope) +
      "\" fill=\"none\" "
      "stroke=\"url(#outer)\" stroke-width=\"" +
      Number(rim_half) +
      "\"/>\n"
      "  <circle cx=\"32\" cy=\"32\" r=\"" +
      Number(inner_slope) +
      "\" fill=\"none\" "
      "stroke=\"url(#inner)\" stroke-width=\"" +
      Number(rim_half) +
      "\"/>\n"
      "  <g fill=\"none\" stroke-linecap=\"round\" transform=\"translate(32 32)\">\n" +
      stroke(dark, 2 * (kStroke - lift), lift, lift) +
      stroke(lit, 2 * (kStroke - lift), -lift, -lift) +
      stroke(face, 2 * (kStroke - kLetterBevel), 0, 0) +
      "  </g>\n"
      "</svg>\n";
  return svg;
}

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
