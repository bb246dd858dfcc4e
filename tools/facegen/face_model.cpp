#include "tools/facegen/face_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

namespace facegen {
namespace {

// --- Parsing ----------------------------------------------------------------

class LineReader {
 public:
  LineReader(std::string_view name, int line, std::vector<std::string_view> words)
      : name_(name), line_(line), words_(std::move(words)) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw DescriptionError(std::string(name_) + ":" + std::to_string(line_) + ": " + what);
  }
  bool Done() const { return next_ >= words_.size(); }
  std::string_view Word(const char* what) {
    if (Done()) Fail(std::string("missing ") + what);
    return words_[next_++];
  }
  double Number(const char* what) {
    std::string_view w = Word(what);
    double value = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(value)) {
      Fail(std::string("bad ") + what + " '" + std::string(w) + "'");
    }
    return value;
  }
  int Integer(const char* what, int low, int high) {
    double value = Number(what);
    if (value != std::floor(value) || value < low || value > high) {
      Fail(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
           std::to_string(high));
    }
    return int(value);
  }
  double Positive(const char* what) {
    double value = Number(what);
    if (!(value > 0)) Fail(std::string(what) + " must be above 0");
    return value;
  }
  // An optional trailing word.
  bool Flag(std::string_view flag) {
    if (!Done() && words_[next_] == flag) {
      ++next_;
      return true;
    }
    return false;
  }
  void End() {
    if (!Done()) Fail("unexpected '" + std::string(words_[next_]) + "'");
  }

 private:
  std::string_view name_;
  int line_;
  std::vector<std::string_view> words_;
  std::size_t next_ = 0;
};

std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

template <typename Row>
void AddRising(std::vector<Row>& table, const Row& row, LineReader& r) {
  if (!table.empty() && !(row[0] > table.back()[0])) r.Fail("heights must rise from line to line");
  table.push_back(row);
}

// --- Interpolation ----------------------------------------------------------

// Monotone cubic (Fritsch-Carlson) through (t[i], y[i]): smooth, and never
// overshooting the given values between two of them.
double Monotone(const std::vector<double>& t, const std::vector<double>& y, double at) {
  const std::size_t n = t.size();
  if (n == 1 || at <= t.front()) return y.front();
  if (at >= t.back()) return y.back();
  std::size_t k = std::size_t(std::upper_bound(t.begin(), t.end(), at) - t.begin()) - 1;
  auto slope = [&](std::size_t i) { return (y[i + 1] - y[i]) / (t[i + 1] - t[i]); };
  auto tangent = [&](std::size_t i) {
    if (i == 0) return slope(0);
    if (i == n - 1) return slope(n - 2);
    double a = slope(i - 1), b = slope(i);
    if (a * b <= 0) return 0.0;  // a peak or a flat: level tangent
    return 2 / (1 / a + 1 / b);  // harmonic mean of the neighbouring slopes
  };
  double h = t[k + 1] - t[k], s = (at - t[k]) / h;
  double m0 = tangent(k) * h, m1 = tangent(k + 1) * h;
  double s2 = s * s, s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * y[k] + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * y[k + 1] +
         (s3 - s2) * m1;
}

template <std::size_t N>
double Column(const std::vector<std::array<double, N>>& table, std::size_t column, double at) {
  std::vector<double> t, y;
  for (const auto& row : table) {
    t.push_back(row[0]);
    y.push_back(row[column]);
  }
  return Monotone(t, y, at);
}

// Smooth bump of height 1 at the centre falling to 0 at the ellipse's edge.
double BumpShape(double du, double dv, double ru, double rv) {
  double r2 = (du / ru) * (du / ru) + (dv / rv) * (dv / rv);
  if (r2 >= 1) return 0;
  return (1 - r2) * (1 - r2);
}

// --- Lines on the surface ------------------------------------------------

using Polyline = std::vector<Point>;

Point Lift(const Description& d, double u, double v) { return {u, v, SurfaceDepth(d, u, v)}; }

double Distance(const Point& a, const Point& b) {
  return std::sqrt((a.u - b.u) * (a.u - b.u) + (a.v - b.v) * (a.v - b.v) +
                   (a.w - b.w) * (a.w - b.w));
}

// Uniform Catmull-Rom through the control points, densely sampled.
std::vector<std::array<double, 3>> Spline(const std::vector<std::array<double, 3>>& c,
                                          bool closed) {
  const int n = int(c.size());
  auto at = [&](int i) {
    if (closed) return c[std::size_t((i % n + n) % n)];
    return c[std::size_t(std::clamp(i, 0, n - 1))];
  };
  constexpr int kSteps = 64;
  std::vector<std::array<double, 3>> out;
  const int segments = closed ? n : n - 1;
  for (int i = 0; i < segments; ++i) {
    auto p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    for (int s = 0; s < kSteps; ++s) {
      double t = double(s) / kSteps, t2 = t * t, t3 = t2 * t;
      std::array<double, 3> p;
      for (int k = 0; k < 3; ++k) {
        p[k] = 0.5 * (2 * p1[k] + (-p0[k] + p2[k]) * t +
                      (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * t2 +
                      (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * t3);
      }
      out.push_back(p);
    }
  }
  if (!closed) out.push_back(c.back());
  return out;
}

// The dense path of a line on the surface; `closed` tells whether it loops.
Polyline LinePath(const Description& d, const Line& line, bool& closed) {
  Polyline path;
  closed = false;
  switch (line.kind) {
    case LineKind::kPoint:
      path.push_back(line.lifted
                         ? Lift(d, line.control[0][0], line.control[0][1])
                         : Point{line.control[0][0], line.control[0][1], line.control[0][2]});
      break;
    case LineKind::kCurve:
    case LineKind::kLoop:
      closed = line.kind == LineKind::kLoop;
      for (auto& p : Spline(line.control, closed)) {
        path.push_back(line.lifted ? Lift(d, p[0], p[1]) : Point{p[0], p[1], p[2]});
      }
      break;
    case LineKind::kRim: {
      closed = true;
      const double top = d.outline.front()[0], bottom = d.outline.back()[0];
      constexpr int kSteps = 2000;
      for (int side : {1, -1}) {
        for (int i = 0; i < kSteps; ++i) {
          double v =
              side > 0 ? top + (bottom - top) * i / kSteps : bottom - (bottom - top) * i / kSteps;
          double hw = Column(d.outline, 1, v);
          path.push_back({side * hw, v, Column(d.outline, 2, v)});
        }
      }
      break;
    }
  }
  return path;
}

// `count` points spread evenly by length along the pieces, each at the
// middle of its share.
void Spread(const std::vector<Polyline>& pieces, int count, bool ends_included, bool closed,
            std::vector<Point>& out) {
  double total = 0;
  for (const Polyline& p : pieces) {
    for (std::size_t i = 1; i < p.size(); ++i) total += Distance(p[i - 1], p[i]);
    if (closed && p.size() > 1) total += Distance(p.back(), p.front());
  }
  std::vector<double> targets;
  for (int i = 0; i < count; ++i) {
    if (ends_included) {
      targets.push_back(count == 1 ? total / 2 : total * i / (count - 1));
    } else if (closed) {
      targets.push_back(total * i / count);
    } else {
      targets.push_back(total * (i + 0.5) / count);
    }
  }
  std::size_t next = 0;
  double run = 0;
  for (const Polyline& p0 : pieces) {
    Polyline p = p0;
    if (closed && p.size() > 1) p.push_back(p.front());
    if (total == 0) {  // a single point
      while (next < targets.size()) out.push_back(p[0]), ++next;
      return;
    }
    for (std::size_t i = 1; i < p.size() && next < targets.size(); ++i) {
      double len = Distance(p[i - 1], p[i]);
      while (next < targets.size() && targets[next] <= run + len + 1e-9) {
        double f = len > 0 ? std::clamp((targets[next] - run) / len, 0.0, 1.0) : 0.0;
        out.push_back({p[i - 1].u + (p[i].u - p[i - 1].u) * f,
                       p[i - 1].v + (p[i].v - p[i - 1].v) * f,
                       p[i - 1].w + (p[i].w - p[i - 1].w) * f});
        ++next;
      }
      run += len;
    }
  }
  while (next < targets.size()) out.push_back(pieces.back().back()), ++next;  // rounding at the end
}

}  // namespace

Description ParseDescription(std::string_view text, std::string_view name) {
  Description d;
  bool have_box = false, have_count = false, have_first = false, have_last = false,
       have_rows = false;
  std::array<bool, 3> stored{};
  int line_number = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words = SplitWords(line);
    if (words.empty()) continue;
    LineReader r(name, line_number, std::move(words));
    std::string_view command = r.Word("command");
    if (command == "store") {
      std::string_view axis = r.Word("stored axis");
      int k = axis == "x" ? 0 : axis == "y" ? 1 : axis == "z" ? 2 : -1;
      if (k < 0) r.Fail("stored axis must be x, y or z");
      std::string_view from = r.Word("face axis");
      if (from.size() != 2 || (from[0] != '+' && from[0] != '-'))
        r.Fail("face axis must be +u, -w, ...");
      int a = from[1] == 'u' ? 0 : from[1] == 'v' ? 1 : from[1] == 'w' ? 2 : -1;
      if (a < 0) r.Fail("face axis must be u, v or w");
      d.axis[std::size_t(k)] = a;
      d.sign[std::size_t(k)] = from[0] == '+' ? 1 : -1;
      stored[std::size_t(k)] = true;
    } else if (command == "box") {
      for (auto& b : d.box) {
        b[0] = r.Integer("box low", -127, 127);
        b[1] = r.Integer("box high", -127, 127);
        if (b[0] >= b[1]) r.Fail("box low must be below box high");
      }
      have_box = true;
    } else if (command == "count") {
      d.count = r.Integer("count", 3, 10000);
      have_count = true;
    } else if (command == "first" || command == "last") {
      auto& p = command == "first" ? d.first : d.last;
      for (auto& c : p) c = std::int16_t(r.Integer("coordinate", -127, 127));
      (command == "first" ? have_first : have_last) = true;
    } else if (command == "outline") {
      double v = r.Number("height"), hw = r.Number("half-width"), rim = r.Number("rim depth");
      if (hw < 0) r.Fail("half-width must not be negative");
      AddRising(d.outline, {v, hw, rim}, r);
    } else if (command == "profile") {
      double v = r.Number("height"), w = r.Number("depth");
      AddRising(d.profile, {v, w}, r);
    } else if (command == "shape") {
      d.shape_power = r.Positive("power");
      d.shape_root = r.Positive("root");
    } else if (command == "bump") {
      Bump b;
      b.u = r.Number("u");
      b.v = r.Number("v");
      b.ru = r.Positive("u radius");
      b.rv = r.Positive("v radius");
      b.height = r.Number("height");
      d.bumps.push_back(b);
      if (r.Flag("mirror")) d.bumps.push_back({-b.u, b.v, b.ru, b.rv, b.height});
    } else if (command == "nose") {
      double v = r.Number("height"), hw = r.Positive("half-width"), h = r.Number("ridge height");
      AddRising(d.nose, {v, hw, h}, r);
    } else if (command == "curve" || command == "loop" || command == "point" ||
               command == "curve3" || command == "loop3") {
      Line line;
      line.name = std::string(r.Word("name"));
      line.kind = command == "curve" || command == "curve3" ? LineKind::kCurve
                  : command == "point"                      ? LineKind::kPoint
                                                            : LineKind::kLoop;
      line.lifted = command.back() != '3';
      line.dots = line.kind == LineKind::kPoint
                      ? 1
                      : r.Integer("dots", line.kind == LineKind::kCurve ? 2 : 3, 10000);
      bool mirror = r.Flag("mirror");
      while (!r.Done()) {
        double u = r.Number("u"), v = r.Number("v"), w = line.lifted ? 0 : r.Number("w");
        line.control.push_back({u, v, w});
      }
      std::size_t need = line.kind == LineKind::kPoint ? 1 : line.kind == LineKind::kCurve ? 2 : 3;
      if (line.control.size() < need ||
          (line.kind == LineKind::kPoint && line.control.size() != 1)) {
        r.Fail("wrong number of control points for " + std::string(command));
      }
      d.lines.push_back(line);
      if (mirror) {
        for (auto& c : line.control) c[0] = -c[0];
        d.lines.push_back(line);
      }
    } else if (command == "ellipse") {
      Line line;
      line.name = std::string(r.Word("name"));
      line.kind = LineKind::kLoop;
      line.dots = r.Integer("dots", 3, 10000);
      bool mirror = r.Flag("mirror");
      double u = r.Number("u"), v = r.Number("v"), ru = r.Positive("u radius"),
             rv = r.Positive("v radius");
      r.End();
      // Twelve control points on the ellipse, starting at the top.
      for (int i = 0; i < 12; ++i) {
        double a = 2 * std::numbers::pi * i / 12;
        line.control.push_back({u + ru * std::sin(a), v - rv * std::cos(a), 0});
      }
      d.lines.push_back(line);
      if (mirror) {
        for (auto& c : line.control) c[0] = -c[0];
        d.lines.push_back(line);
      }
    } else if (command == "rim") {
      Line line;
      line.name = "rim";
      line.kind = LineKind::kRim;
      line.dots = r.Integer("dots", 3, 10000);
      d.lines.push_back(line);
    } else if (command == "rows") {
      d.rows = {r.Number("first row"), r.Number("last row"), r.Positive("row spacing")};
      if (d.rows[1] < d.rows[0]) r.Fail("last row must not be above the first");
      have_rows = true;
    } else if (command == "keepout") {
      Ellipse e{r.Number("u"), r.Number("v"), r.Positive("u radius"), r.Positive("v radius")};
      d.keepouts.push_back(e);
      if (r.Flag("mirror")) d.keepouts.push_back({-e.u, e.v, e.ru, e.rv});
    } else if (command == "gap") {
      d.gap = r.Number("gap");
      if (d.gap < 0) r.Fail("gap must not be negative");
    } else {
      r.Fail("unknown command '" + std::string(command) + "'");
    }
    r.End();
  }
  auto fail = [&](const std::string& what) {
    throw DescriptionError(std::string(name) + ": " + what);
  };
  if (!have_box) fail("no box");
  if (!have_count) fail("no count");
  if (!have_first || !have_last) fail("no first or last record");
  if (!have_rows) fail("no rows");
  if (d.outline.size() < 2) fail("the outline needs two heights or more");
  if (d.profile.empty()) fail("no profile");
  if (!(stored[0] && stored[1] && stored[2])) fail("each of x, y, z needs a store line");
  if (d.axis[0] == d.axis[1] || d.axis[1] == d.axis[2] || d.axis[0] == d.axis[2]) {
    fail("each face axis must be stored once");
  }
  for (std::size_t k = 0; k < 3; ++k) {
    if (d.first[k] < d.box[k][0] || d.first[k] > d.box[k][1] || d.last[k] < d.box[k][0] ||
        d.last[k] > d.box[k][1]) {
      fail("the first and last records must lie in the box");
    }
  }
  return d;
}

double SurfaceDepth(const Description& d, double u, double v) {
  const double hw = Column(d.outline, 1, v), rim = Column(d.outline, 2, v);
  const double mid = Column(d.profile, 1, v);
  const double s = hw > 0 ? std::min(std::abs(u) / hw, 1.0) : 1.0;
  double w = rim + (mid - rim) * std::pow(1 - std::pow(s, d.shape_power), d.shape_root);
  for (const Bump& b : d.bumps) w += b.height * BumpShape(u - b.u, v - b.v, b.ru, b.rv);
  if (!d.nose.empty() && v >= d.nose.front()[0] && v <= d.nose.back()[0]) {
    double nhw = Column(d.nose, 1, v), nh = Column(d.nose, 2, v);
    double q = u / nhw;
    if (q * q < 1) w += nh * (1 - q * q) * (1 - q * q);
  }
  return w;
}

std::vector<Point> PlaceDots(const Description& d) {
  // The lines first, so that the fill can keep clear of them.
  std::vector<Point> line_dots;
  for (const Line& line : d.lines) {
    bool closed = false;
    Polyline path = LinePath(d, line, closed);
    Spread({path}, line.dots, line.kind == LineKind::kCurve || line.kind == LineKind::kPoint,
           closed, line_dots);
  }
  const int fill = d.count - 2 - int(line_dots.size());
  if (fill < 0) {
    throw DescriptionError("the lines need " + std::to_string(line_dots.size()) +
                           " dots, more than the count allows");
  }
  // Fill rows: the parts of each row across the face that lie outside the
  // keep-out ellipses and clear of every line dot.
  std::vector<Polyline> pieces;
  constexpr double kStep = 0.2;
  for (double v = d.rows[0]; v <= d.rows[1] + 1e-9; v += d.rows[2]) {
    const double hw = Column(d.outline, 1, v);
    Polyline piece;
    for (double u = -hw; u <= hw + 1e-9; u += kStep) {
      Point p = Lift(d, u, v);
      bool free = true;
      for (const Ellipse& e : d.keepouts) {
        if (BumpShape(u - e.u, v - e.v, e.ru, e.rv) > 0) free = false;
      }
      for (const Point& q : line_dots) {
        if (free && Distance(p, q) < d.gap) free = false;
      }
      if (free) {
        piece.push_back(p);
      } else if (!piece.empty()) {
        pieces.push_back(std::move(piece));
        piece.clear();
      }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  std::vector<Point> dots;
  if (fill > 0) {
    if (pieces.empty()) throw DescriptionError("no room left for the fill rows");
    Spread(pieces, fill, false, false, dots);
  }
  dots.insert(dots.end(), line_dots.begin(), line_dots.end());
  return dots;
}

std::vector<Record> BuildRecords(const Description& d) {
  const std::vector<Point> dots = PlaceDots(d);
  // Stored orientation, then a linear fit of each axis onto its box, so that
  // the extremes of the box are reached exactly.
  std::vector<std::array<double, 3>> stored;
  std::array<double, 3> low, high;
  low.fill(std::numeric_limits<double>::infinity());
  high.fill(-std::numeric_limits<double>::infinity());
  for (const Point& p : dots) {
    const double face[3] = {p.u, p.v, p.w};
    std::array<double, 3> s;
    for (std::size_t k = 0; k < 3; ++k) {
      s[k] = d.sign[k] * face[d.axis[k]];
      low[k] = std::min(low[k], s[k]);
      high[k] = std::max(high[k], s[k]);
    }
    stored.push_back(s);
  }
  std::vector<Record> records;
  records.push_back({d.first[0], d.first[1], d.first[2]});
  for (const auto& s : stored) {
    std::array<std::int16_t, 3> r;
    for (std::size_t k = 0; k < 3; ++k) {
      if (!(high[k] > low[k])) throw DescriptionError("the dots are flat along a stored axis");
      double f = (s[k] - low[k]) / (high[k] - low[k]);
      r[k] = std::int16_t(std::nearbyint(d.box[k][0] + f * (d.box[k][1] - d.box[k][0])));
    }
    records.push_back({r[0], r[1], r[2]});
  }
  records.push_back({d.last[0], d.last[1], d.last[2]});
  return records;
}

std::vector<std::uint8_t> EncodeRecords(const std::vector<Record>& records) {
  std::vector<std::uint8_t> bytes;
  for (const Record& r : records) {
    for (std::int16_t c : {r.x, r.y, r.z}) {
      bytes.push_back(std::uint8_t(std::uint16_t(c) & 0xFF));
      bytes.push_back(std::uint8_t(std::uint16_t(c) >> 8));
    }
  }
  return bytes;
}

}  // namespace facegen
