// The exports' pictures: the video's planes and the PNGs hold exactly the
// screenshot's pixels.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/io/output.h"
#include "app/io/png_pool.h"
#include "app/record/video_frame.h"

namespace app {
namespace {

platform::Frame RandomFrame(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  platform::Frame f;
  f.width = width;
  f.height = height;
  f.pixels.resize(std::size_t(width) * height);
  for (auto& p : f.pixels) p = std::uint8_t(rng() % 7 * 37);  // a few colours, in runs
  for (std::size_t i = 1; i < f.pixels.size(); ++i) {
    if (rng() % 4) f.pixels[i] = f.pixels[i - 1];
  }
  for (auto& c : f.rgb) c = rng() & 0xFFFFFFu;
  return f;
}

struct Planes {
  int width, height, chroma_w, chroma_h;
  std::vector<std::uint8_t> data[3];
  std::uint8_t* pointers[3];
  int strides[3];
  Planes(int w, int h, bool subsampled, std::uint8_t fill)
      : width(w), height(h), chroma_w(subsampled ? w / 2 : w), chroma_h(subsampled ? h / 2 : h) {
    for (int p = 0; p < 3; ++p) {
      // Rows wider than the picture, as an encoder's frames have them.
      strides[p] = (p ? chroma_w : w) + 32;
      data[p].assign(std::size_t(strides[p]) * (p ? chroma_h : h), fill);
      pointers[p] = data[p].data();
    }
  }
  std::uint8_t At(int p, int x, int y) const {
    return data[p][std::size_t(y) * strides[p] + std::size_t(x)];
  }
};

// Sizes with every kind of border: none, left and right, top and bottom,
// and scales that are and are not whole.
const struct {
  int width, height;
} kSizes[] = {{1600, 1200}, {800, 600}, {1920, 1080}, {640, 1000}, {322, 242}, {3200, 2400}};

TEST(VideoPicture, LosslessPlanesAreTheScreenshotsPixels) {
  for (auto [fw, fh] : {std::pair{320, 200}, std::pair{640, 400}}) {
    platform::Frame f = RandomFrame(fw, fh, unsigned(fw));
    for (auto s : kSizes) {
      Image shot = ScaleFrame(f, s.width, s.height);
      Planes planes(s.width, s.height, false, 0);
      std::vector<int> columns;
      ScaleToPlanes(f, s.width, s.height, planes.pointers, planes.strides, columns);
      int wrong = 0;
      for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
          std::uint32_t c = shot.rgb[std::size_t(y) * s.width + x];
          wrong += planes.At(0, x, y) != std::uint8_t(c >> 8) ||
                   planes.At(1, x, y) != std::uint8_t(c) ||
                   planes.At(2, x, y) != std::uint8_t(c >> 16);
        }
      }
      EXPECT_EQ(wrong, 0) << fw << "x" << fh << " at " << s.width << "x" << s.height;
    }
  }
}

TEST(VideoPicture, PlayablePlanesAreBt709WithBlackBorders) {
  // One colour over the whole picture: each plane is flat inside, and the
  // borders are video black.
  const struct {
    std::uint32_t rgb;
    std::uint8_t y, cb, cr;
  } colours[] = {{0x000000, 16, 128, 128},
                 {0xFFFFFF, 235, 128, 128},
                 {0xFF0000, 63, 102, 240},
                 {0x00FF00, 173, 42, 26},
                 {0x0000FF, 32, 240, 118}};
  for (const auto& c : colours) {
    platform::Frame f;
    f.width = 320;
    f.height = 200;
    f.pixels.assign(64000, 9);
    f.rgb[9] = c.rgb;
    Planes planes(1920, 1080, true, 0x55);
    std::vector<std::uint16_t> scratch;
    ScaleToYuv420(f, 1920, 1080, planes.pointers, planes.strides, scratch);
    // The picture is 1440 wide from x = 240; its chroma from 120.
    EXPECT_EQ(planes.At(0, 960, 540), c.y) << std::hex << c.rgb;
    EXPECT_EQ(planes.At(1, 480, 270), c.cb) << std::hex << c.rgb;
    EXPECT_EQ(planes.At(2, 480, 270), c.cr) << std::hex << c.rgb;
    EXPECT_EQ(planes.At(0, 239, 0), 16);
    EXPECT_EQ(planes.At(0, 1680, 1079), 16);
    EXPECT_EQ(planes.At(1, 119, 0), 128);
    EXPECT_EQ(planes.At(2, 840, 539), 128);
    EXPECT_EQ(planes.At(0, 240, 0), c.y);
    EXPECT_EQ(planes.At(0, 1679, 1079), c.y);
  }
  // A chroma sample is the mean of its four pixels: at 960x720 (three
  // pixels a column), chroma sample 1 has two red pixels and two blue.
  platform::Frame f;
  f.width = 320;
  f.height = 200;
  f.pixels.assign(64000, 0);
  f.rgb[0] = 0xFF0000;
  f.rgb[1] = 0x0000FF;
  for (int y = 0; y < 200; ++y) f.pixels[std::size_t(y) * 320 + 1] = 1;
  Planes planes(960, 720, true, 0);
  std::vector<std::uint16_t> scratch;
  ScaleToYuv420(f, 960, 720, planes.pointers, planes.strides, scratch);
  EXPECT_EQ(planes.At(1, 1, 0), (102 + 240 + 1) / 2);
  EXPECT_EQ(planes.At(2, 1, 0), (240 + 118 + 1) / 2);
}

Image ReadPng(const std::vector<std::uint8_t>& bytes) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&im, bytes.data(), bytes.size()));
  im.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(im));
  EXPECT_TRUE(png_image_finish_read(&im, nullptr, rgb.data(), 0, nullptr));
  Image out;
  out.width = int(im.width);
  out.height = int(im.height);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    out.rgb.push_back(std::uint32_t(rgb[i]) << 16 | std::uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  }
  return out;
}

TEST(PngPictures, DecodeToThePicture) {
  platform::Frame f = RandomFrame(320, 200, 7);
  for (bool scaled : {true, false}) {
    Image image = scaled ? ScaleFrame(f, 1600, 1200) : NativeFrame(f);
    Image back = ReadPng(EncodePng(image, scaled));
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    EXPECT_TRUE(back.rgb == image.rgb) << (scaled ? "scaled" : "native");
  }
}

// Palette PNGs: the same pixels as the RGB picture at every size and depth
// (2, 4, 16 and 256 colours), letterboxed or not, with a DAC that repeats
// colours; one that needs more than 256 colours is refused.
TEST(PngPictures, PalettePicturesHoldTheSamePixels) {
  for (int colours : {2, 3, 16, 200}) {
    platform::Frame f = RandomFrame(320, 200, unsigned(colours));
    for (auto& p : f.pixels) p = std::uint8_t(p % colours);
    f.rgb[1] = f.rgb[0];  // two entries, one colour
    for (auto s : kSizes) {
      IndexedImage indexed;
      ASSERT_TRUE(IndexedFrame(f, s.width, s.height, false, indexed));
      EXPECT_LE(indexed.palette.size(), std::size_t(colours) + 1);
      Image back = ReadPng(EncodePng(indexed, s.height >= 400));
      EXPECT_TRUE(back.rgb == ScaleFrame(f, s.width, s.height).rgb)
          << colours << " colours at " << s.width << "x" << s.height;
    }
    IndexedImage native;
    ASSERT_TRUE(IndexedFrame(f, 0, 0, true, native));
    EXPECT_TRUE(ReadPng(EncodePng(native)).rgb == NativeFrame(f).rgb) << colours;
  }
  // 256 distinct colours, none black: whole pictures fit, letterboxed ones
  // do not (the borders are a 257th).
  platform::Frame f = RandomFrame(320, 200, 3);
  for (int i = 0; i < 256; ++i) {
    f.rgb[std::size_t(i)] = std::uint32_t(i) << 16 | std::uint32_t(255 - i) << 8 | 7;
    f.pixels[std::size_t(i)] = std::uint8_t(i);
  }
  IndexedImage indexed;
  EXPECT_TRUE(IndexedFrame(f, 1600, 1200, false, indexed));
  EXPECT_EQ(indexed.palette.size(), 256u);
  EXPECT_FALSE(IndexedFrame(f, 1920, 1080, false, indexed));
  // The pool then writes the RGB picture, with the same pixels.
  PictureSize wide;
  wide.width = 1920;
  wide.height = 1080;
  EXPECT_TRUE(ReadPng(FramePng(f, wide)).rgb == ScaleFrame(f, 1920, 1080).rgb);
}

std::string Name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "p%d.png", i);
  return name;
}

TEST(PngPictures, ThePoolWritesEveryPictureUnderItsNameAndReportsErrors) {
  auto dir = std::filesystem::temp_directory_path() / ("png_pool_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  PictureSize size;
  size.width = 64;
  size.height = 48;
  {
    PngPool pool(3);
    // One picture may go to several names (a frame repeated).
    for (int i = 0; i < 20; i += 2) {
      pool.Write({dir / Name(i), dir / Name(i + 1)}, RandomFrame(320, 200, unsigned(i / 2)), size);
    }
    pool.Wait();
    for (int i = 0; i < 20; ++i) {
      auto path = dir / Name(i);
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
      FILE* fp = std::fopen(path.c_str(), "rb");
      ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), fp), bytes.size());
      std::fclose(fp);
      EXPECT_TRUE(ReadPng(bytes).rgb ==
                  ScaleFrame(RandomFrame(320, 200, unsigned(i / 2)), 64, 48).rgb);
    }
    // A picture that cannot be written: the error comes with the next call.
    pool.Write({dir / "missing" / "x.png"}, RandomFrame(320, 200, 1), size);
    EXPECT_THROW(pool.Wait(), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app
