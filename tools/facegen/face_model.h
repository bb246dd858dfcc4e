// The face model behind the dot cloud: a height field over the face (an
// outline, a midline profile, bumps and a nose ridge) read from a text
// description, lines of dots laid on that surface (rim, brows, eyes, nose,
// lips), rows of fill dots spread evenly over the rest, and the fit of the
// whole into the stored box of signed 16-bit records.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace facegen {

// A malformed description: "<name>:<line>: <what>".
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One point of the face's own frame: u across (to the viewer's right), v
// down, w out of the face toward the viewer.
struct Point {
  double u = 0, v = 0, w = 0;
};

struct Bump {
  double u, v, ru, rv, height;  // centre, radii, height (< 0 a hollow)
};

struct Ellipse {
  double u, v, ru, rv;
};

enum class LineKind { kCurve, kLoop, kPoint, kRim };

// A line of dots: `dots` evenly spaced (by length) through the control
// points, both ends included for an open curve. A lifted line lies on the
// surface (its control points give u and v); the others (ears) are given in
// space with their own w.
struct Line {
  std::string name;
  LineKind kind = LineKind::kCurve;
  int dots = 0;
  bool lifted = true;
  std::vector<std::array<double, 3>> control;  // (u, v, w); w unused when lifted
};

struct Description {
  // Stored record axis k (x, y, z) = sign[k] * face axis axis[k] (0 u, 1 v,
  // 2 w), then fitted linearly into box[k] = {low, high}.
  std::array<int, 3> axis{0, 1, 2};
  std::array<int, 3> sign{1, 1, 1};
  std::array<std::array<int, 2>, 3> box{};
  int count = 0;                               // records in all, fixed ones included
  std::array<std::int16_t, 3> first{};         // the first record, stored as given
  std::array<std::int16_t, 3> last{};          // the last record
  std::vector<std::array<double, 3>> outline;  // (v, half-width, rim depth w), v rising
  std::vector<std::array<double, 2>> profile;  // (v, midline depth w), v rising
  double shape_power = 2, shape_root = 0.5;    // cross-section: (1 - s^power)^root
  std::vector<Bump> bumps;                     // mirrored ones already doubled
  std::vector<std::array<double, 3>> nose;     // (v, half-width, height), v rising
  std::vector<Line> lines;                     // mirrored ones already doubled
  std::array<double, 3> rows{0, 0, 0};         // first v, last v, spacing
  std::vector<Ellipse> keepouts;               // no fill dots inside these
  double gap = 0;                              // fill keeps this far from line dots
};

// Parses the description text; `name` labels the error messages.
Description ParseDescription(std::string_view text, std::string_view name);

// Depth of the face surface at (u, v).
double SurfaceDepth(const Description& d, double u, double v);

// The dots in the face's frame, in stored order (fill rows, then the lines),
// without the fixed first and last records.
std::vector<Point> PlaceDots(const Description& d);

// The stored records: first, the fitted dots, last.
struct Record {
  std::int16_t x, y, z;
  friend bool operator==(const Record&, const Record&) = default;
};
std::vector<Record> BuildRecords(const Description& d);

// Records as bytes: x, y, z, each signed 16-bit little-endian.
std::vector<std::uint8_t> EncodeRecords(const std::vector<Record>& records);

}  // namespace facegen
