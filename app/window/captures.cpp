/*
 * Two ways of saving pictures as PNG. Captures walks a list sorted by time with a single index:
 * Due tests the entry at the index, Write saves it and moves on, and Finish reports what is left.
 * Write doesn't check the index itself, so it needs a true Due first. WriteScreenshot keeps no
 * such state: it picks a file name on the caller's thread, then draws, encodes and writes on the
 * thread it returns.
 */
#include "app/window/captures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/io/output.h"
#include "app/io/png_pool.h"
#include "app/run/run.h"
#include "app/viewer/inspector.h"

namespace app::window {

Captures::Captures(std::vector<Screenshot> shots) : shots_(std::move(shots)) {
  std::sort(shots_.begin(), shots_.end(),
            [](const Screenshot& a, const Screenshot& b) { return a.seconds < b.seconds; });
}

bool Captures::Due(platform::Clocks at) const {
  // With captures at 1.0 and 1.2 s and a first picture at 1.5 s, both are due: Write passes only
  // one, so Due stays true for the other.
  return next_ < shots_.size() && platform::ToSeconds(at) >= shots_[next_].seconds;
}

void Captures::Write(Image& shot, platform::Clocks at) {
  // Clears the top byte of each pixel in the caller's image, not in a copy.
  for (auto& px : shot.rgb) px &= 0xFFFFFF;
  try {
    WritePng(shots_[next_].path, shot);
    std::fprintf(stderr, "sideways-intro: captured the frame of %.9f s in %s\n",
                 platform::ToSeconds(at), shots_[next_].path.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sideways-intro: %s\n", e.what());
    failed_ = true;
  }
  // A capture that failed is passed too, so it isn't tried again and doesn't hold up later ones.
  ++next_;
}

bool Captures::Finish() {
  for (; next_ < shots_.size(); ++next_) {
    std::fprintf(stderr,
                 "sideways-intro: --capture %g:%s was not taken: the window showed nothing at or "
                 "after that time\n",
                 shots_[next_].seconds, shots_[next_].path.c_str());
    failed_ = true;
  }
  return !failed_;
}

namespace {

std::string ScreenshotName(const std::string& dir, double seconds) {
  namespace fs = std::filesystem;
  fs::path folder = dir.empty() ? fs::path(".") : fs::path(dir);
  // The time rounded down to the millisecond: --screenshot at that time
  // picks the same frame.
  char base[48];
  // 12.3456 s gives floor(12345.6) / 1000 = 12.345, so "intro-012.345"; printf alone would round
  // up to 12.346.
  std::snprintf(base, sizeof base, "intro-%07.3f", std::floor(seconds * 1000) / 1000);
  fs::path p = folder / (std::string(base) + ".png");
  std::error_code ec;
  // A taken name gets "-2", then "-3" and so on. If the check itself fails, exists returns false
  // and the loop ends.
  for (int n = 2; fs::exists(p, ec); ++n)
    p = folder / (std::string(base) + "-" + std::to_string(n) + ".png");
  return p.string();
}

}  // namespace

namespace {

// F12's picture with the crt scaling: the CPU scaler's at the offline size.
Image CrtPicture(const Options& o, const platform::Frame& frame) {
  Image image;
  image.width = o.picture.native ? 1600 : o.picture.width;
  image.height = o.picture.native ? 1200 : o.picture.height;
  image.rgb.assign(std::size_t(image.width) * image.height, 0);
  Rect r = PictureRect(image.width, image.height);
  std::array<std::uint32_t, 256> palette;
  for (int i = 0; i < 256; ++i) palette[i] = frame.rgb[i];
  PictureScaler scaler;
  // Drawing starts at the rectangle's top left pixel but steps by the whole image's width; pixels
  // outside the rectangle stay black.
  scaler.Draw(frame, palette.data(), &image.rgb[std::size_t(r.y) * image.width + r.x],
              std::size_t(image.width), r.w, r.h, ScaleMode::kCrt);
  return image;
}

// The picture of F12 with the inspector's panel on it.
std::vector<std::uint8_t> PanelPicture(const Options& o, const platform::Frame& frame,
                                       ScaleMode mode, const std::vector<std::uint32_t>& panel) {
  Image image = mode == ScaleMode::kCrt ? CrtPicture(o, frame)
                : o.picture.native      ? ScaleFrame(frame, 1600, 1200)
                                        : ScaleFrame(frame, o.picture.width, o.picture.height);
  Rect r = PictureRect(image.width, image.height);
  PanelPlace p = PlacePanel(r.x, r.y, r.w, r.h);
  std::vector<std::uint32_t> opaque;  // its colours as the picture's, 0x00RRGGBB
  MapPanel(panel, opaque, [](std::uint32_t c) { return c & 0xFFFFFFu; });
  CompositePanel(opaque.data(), p.scale, image.rgb.data(), std::size_t(image.width), image.width,
                 image.height, p.x, p.y);
  return EncodePng(image);
}

}  // namespace

std::thread WriteScreenshot(const Options& o, const platform::Frame& frame, platform::Clocks at,
                            ScaleMode mode, const std::vector<std::uint32_t>* panel) {
  std::string path = ScreenshotName(o.capture_dir, platform::ToSeconds(at));
  std::optional<std::vector<std::uint32_t>> with;
  if (panel) with = *panel;
  // The frame and panel are copied, but the options are held by reference and must outlive the
  // thread.
  return std::thread([frame, path, mode, &o, with = std::move(with)] {
    // An exception leaving the thread's function would end the program, so a failure is only
    // printed.
    try {
      WriteWholeFile(path, with                      ? PanelPicture(o, frame, mode, *with)
                           : mode == ScaleMode::kCrt ? EncodePng(CrtPicture(o, frame))
                                                     : FramePng(frame, o.picture));
      std::fprintf(stderr, "sideways-intro: screenshot %s\n", path.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sideways-intro: %s\n", e.what());
    }
  });
}

}  // namespace app::window
