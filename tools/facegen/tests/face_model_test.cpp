#include "tools/facegen/face_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assets/assets.h"

namespace facegen {
namespace {

std::string ReadDescription() {
  std::ifstream in(FACE_DESCRIPTION, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FaceModel, StoredCloudIsTheDescriptionsOutput) {
  const std::string text = ReadDescription();
  ASSERT_FALSE(text.empty()) << FACE_DESCRIPTION;
  const std::vector<std::uint8_t> made =
      EncodeRecords(BuildRecords(ParseDescription(text, "face.txt")));
  const std::vector<std::uint8_t> stored(assets::kFacePoints,
                                         assets::kFacePoints + assets::kFacePointsBytes);
  EXPECT_EQ(made, stored) << "run facegen assets/face/face.txt assets/stored/face_points.bin";
}

// A small face: a flat dome with a two-dot line and fill rows.
const char kSmall[] = R"(store x +u
store y -w
store z +v
box -10 10 -5 5 -20 20
count 12
first 1 2 3
last 0 0 0
outline -10 0 0
outline 0 8 0
outline 10 0 0
profile -10 0
profile 0 6
profile 10 0
curve line 2 -2 0 2 0
rows -8 8 4
gap 1
)";

TEST(FaceModel, FitsTheDotsToTheBoxBetweenTheFixedRecords) {
  const std::vector<Record> r = BuildRecords(ParseDescription(kSmall, "small"));
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r.front(), (Record{1, 2, 3}));
  EXPECT_EQ(r.back(), (Record{0, 0, 0}));
  Record low{127, 127, 127}, high{-127, -127, -127};
  for (std::size_t i = 1; i + 1 < r.size(); ++i) {
    low = {std::min(low.x, r[i].x), std::min(low.y, r[i].y), std::min(low.z, r[i].z)};
    high = {std::max(high.x, r[i].x), std::max(high.y, r[i].y), std::max(high.z, r[i].z)};
  }
  EXPECT_EQ(low, (Record{-10, -5, -20}));
  EXPECT_EQ(high, (Record{10, 5, 20}));
  // The line's two dots come last, on the midline row, nearest the viewer
  // (the dome's top, stored y = -w at its lowest).
  EXPECT_EQ(r[9].z, 0);
  EXPECT_EQ(r[10].z, 0);
  EXPECT_EQ(r[9].x, -r[10].x);
}

TEST(FaceModel, EncodesLittleEndianSigned16BitRecords) {
  EXPECT_EQ(EncodeRecords({{-25, 1, 1}, {0, -1, 256}}),
            (std::vector<std::uint8_t>{0xE7, 0xFF, 1, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 1}));
}

TEST(FaceModel, RejectsMalformedDescriptions) {
  struct Case {
    std::string change, from, message;
  } cases[] = {
      {"count 12", "count 3", "more than the count allows"},
      {"count 12", "count x", "small:5: bad count 'x'"},
      {"box -10 10 -5 5 -20 20", "box -10 10 5 -5 -20 20", "small:4: box low must be below"},
      {"box -10 10 -5 5 -20 20", "box -10 10 -5 5 -20 200", "small:4: box high must be a whole"},
      {"outline 0 8 0", "outline -20 8 0", "small:9: heights must rise"},
      {"gap 1", "gap 1 2", "small:16: unexpected '2'"},
      {"gap 1", "sparkle 1", "small:16: unknown command 'sparkle'"},
      {"first 1 2 3", "first 1 2 30", "first and last records must lie in the box"},
      {"store z +v", "store z +u", "each face axis must be stored once"},
      {"rows -8 8 4", "", "no rows"},
      {"curve line 2 -2 0 2 0", "curve line 2 -2 0", "wrong number of control points"},
  };
  for (const Case& c : cases) {
    std::string text = kSmall;
    text.replace(text.find(c.change), c.change.size(), c.from);
    try {
      BuildRecords(ParseDescription(text, "small"));
      ADD_FAILURE() << "accepted: " << c.from;
    } catch (const DescriptionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.from << " -> " << e.what();
    }
  }
}

}  // namespace
}  // namespace facegen
