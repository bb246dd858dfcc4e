/*
 * Prints the end-of-run report on standard error from counts and samples gathered elsewhere,
 * deriving just the CPU time, the error sizes, the mean offset and the percentages here. Times
 * arrive in seconds and most are printed in milliseconds. The two sections on sound depend on the
 * optional sound figures; the rest is printed for silent runs too.
 */
#include "app/window/stats.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app::window {
namespace {

// Takes its own copy because nth_element reorders it. With 50 values and p = 0.95 the index is 47
// (47.5 cut down), the 48th smallest; the cap at size - 1 keeps p = 1 inside the vector.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

}  // namespace

void PrintStats(const Figures& fig, std::uint64_t changes, bool vsync,
                const std::optional<SoundOut::Figures>& sound, double wall) {
  // User and system time of the whole process, all threads together: 1 s + 2 s and 700000 + 600000
  // microseconds give 4.3 s.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // The errors are signed, so a frame 3 ms early must count as much as one 3 ms late.
  std::vector<double> abs_errors;
  for (double e : fig.present_errors) abs_errors.push_back(std::abs(e));
  std::fprintf(stderr,
               "sideways-intro: %llu presents, %llu frames shown, %llu picture changes missed "
               "(of %llu)\n",
               (unsigned long long)fig.presents, (unsigned long long)fig.distinct,
               (unsigned long long)fig.missed, (unsigned long long)changes);
  // max_element of an empty vector gives end(), which must not be dereferenced, hence the test;
  // Percentile has its own.
  std::fprintf(
      stderr,
      "sideways-intro: present error against the frame clock: 95%% within %.2f ms, "
      "at most %.2f ms%s\n",
      1e3 * Percentile(abs_errors, 0.95),
      abs_errors.empty() ? 0.0 : 1e3 * *std::max_element(abs_errors.begin(), abs_errors.end()),
      vsync ? " (presents at the display's refresh)" : "");
  if (sound) {
    const SoundOut::Figures& f = *sound;
    std::fprintf(stderr,
                 "sideways-intro: %llu silences heard after the start (%.0f ms in all, longest "
                 "%.0f ms; %llu underruns, %llu device stalls); the sound queue grew to %.0f ms; "
                 "the sound thread ran %s\n",
                 (unsigned long long)f.silences, 1e3 * f.silence, 1e3 * f.longest_silence,
                 (unsigned long long)f.underruns, (unsigned long long)f.stalls,
                 1e3 * f.longest_queue,
                 f.realtime ? "in real time" : "without real-time scheduling");
    // A negative start time marks a device that never started.
    if (f.start_seconds >= 0) {
      std::fprintf(stderr,
                   "sideways-intro: the sound device started %.0f ms after it was opened "
                   "(longest stall then %.0f ms); the picture ran on the host clock until then\n",
                   1e3 * f.start_seconds, 1e3 * f.start_stall);
    } else {
      std::fprintf(stderr,
                   "sideways-intro: the sound device never started; the picture ran on the host "
                   "clock\n");
    }
    // RunWindow adds absolute offsets, so early and late ones do not cancel in the mean. Without
    // samples the test avoids 0/0.
    std::fprintf(stderr, "sideways-intro: picture to sound: %.2f ms on average, at most %.2f ms\n",
                 fig.offsets ? 1e3 * fig.offset_sum / double(fig.offsets) : 0.0,
                 1e3 * fig.offset_max);
  }
  // The share can pass 100% as threads add up: 6 s of CPU in 4 s is 150%.
  std::fprintf(
      stderr,
      "sideways-intro: first frame after %.3f s; CPU %.2f s in %.1f s (%.1f%% of one core)\n",
      fig.first_frame, cpu, wall, 100.0 * cpu / wall);
}

}  // namespace app::window
