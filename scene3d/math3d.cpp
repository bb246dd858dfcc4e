/*
 * Turns points through cosine and sine tables and tests which way a projected triangle faces.
 * InitRotationTables must fill both tables before RotatePoint reads them; IsBackFace works on
 * screen coordinates alone and needs neither.
 */
#include "scene3d/math3d.h"

#include <cmath>

#include "platform/program_data.h"

namespace scene3d {

std::array<double, 256> CosTable;
std::array<double, 256> SinTable;
const platform::ProgramData kTablesData{CosTable, SinTable};

void InitRotationTables() {
  for (int i = 0; i < 256; ++i) {
    CosTable[i] = std::cos(i / kAngleUnitsPerRadian);
    SinTable[i] = std::sin(i / kAngleUnitsPerRadian);
  }
}

void RotatePoint(double& x, double& y, double& z, std::uint16_t a1, std::uint16_t a2,
                 std::uint16_t a3) {
  const double c1 = CosTable[a1 & 0xFF], s1 = SinTable[a1 & 0xFF];
  const double c2 = CosTable[a2 & 0xFF], s2 = SinTable[a2 & 0xFF];
  const double c3 = CosTable[a3 & 0xFF], s3 = SinTable[a3 & 0xFF];
  const double x1 = c2 * x - s2 * z;   // a2: x-z plane
  const double y1 = c3 * y - s3 * x1;  // a3: x-y plane
  const double z1 = c2 * z + s2 * x;
  // Outputs are written only from here on: z1 still needed the old x, and this line needs the old
  // y, so x goes before y.
  x = c3 * x1 + s3 * y;
  y = c1 * y1 + s1 * z1;  // a1: y-z plane
  z = c1 * z1 - s1 * y1;
}

bool IsBackFace(std::int16_t xa, std::int16_t ya, std::int16_t xb, std::int16_t yb, std::int16_t xc,
                std::int16_t yc) {
  // Every difference and product wraps modulo 65536, as 16-bit registers do.
  auto w = [](std::uint32_t v) { return std::uint16_t(v); };
  // Casting to uint32_t keeps the 16-bit factors from overflowing int. A (0, 0), B (0, 10), C (10,
  // 0) gives 10 * 10 - 0 * 0 = 100, a back face.
  const std::uint16_t d =
      w(std::uint32_t(w(xc - xa)) * w(yb - ya) - std::uint32_t(w(xb - xa)) * w(yc - ya));
  return std::int16_t(d) > 0;
}

}  // namespace scene3d
