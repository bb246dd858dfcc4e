// The one resampling between the sound card and a host: the card's own
// output, at the card's rate (one frame every `voices` voice slots, 620,544
// slots a second), becomes 16-bit stereo at the rate the host needs.
//
// Resampler: a polyphase windowed-sinc filter from a source whose frames
// begin at whole ticks of a timebase, at a rate that may change from one
// stretch of frames to the next, to a fixed output rate. Output frame k lies
// at k / rate_hz seconds. Its position in the source is worked out exactly
// (integer arithmetic on ticks) and rounded down to one of kPhases phases
// of a source frame, whose kTaps weights (14 bits, summing to exactly 1, so
// DC passes unchanged) come from one table:
//   - the source at or below the output rate (the card at every voice count
//     to 48 kHz): 32 taps, Kaiser window (beta 7), cutoff 0.47 of the
//     source's rate: flat to about 0.4, images 70 dB down beyond 0.54;
//   - a source above the output rate: the same filter stretched to 0.47 of
//     the output rate (its taps more by the same factor, a multiple of 16).
// The output lags the source by half the filter (16 source frames, 0.5 ms
// for the card at 20 voices), so output frames before time t need only the
// source frames that begin by t. Across a change of the source's rate the
// filter of the newer stretch reads the older frames as if at its own rate.
// The sum is rounded and saturated to 16 bits: a filter's overshoot of a
// full-scale source clips here, once. Integer arithmetic throughout (the
// weights are worked out once in double precision): the output is the same
// at every optimisation level and with or without the AVX2 version.
//
// CardSound: the card's output, taken from the card and resampled, for a
// host: what it hands out up to virtual time t is every output frame that
// lies wholly before t.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/gf1.h"

namespace platform {

class Resampler {
 public:
  static constexpr int kPhases = 4096;   // of a source frame
  static constexpr int kBaseTaps = 32;   // at or below the output rate
  static constexpr int kMaxTaps = 1024;  // a source at most 32 times the output rate

  // Output at `rate_hz` from a source timed in ticks of `ticks_per_second`.
  Resampler(int rate_hz, std::int64_t ticks_per_second);
  ~Resampler();
  // A copy goes on from the same position with the same history (the
  // filters are shared).
  Resampler(const Resampler&);
  Resampler& operator=(const Resampler&);

  int rate_hz() const { return rate_; }
  // The bytes of its source history and stretches (not the shared filters).
  std::size_t bytes() const;

  // Appends `count` source frames: frame i begins at tick first_tick + i x
  // ticks_per_frame. The source is silent before its first frame; every
  // later call continues the frames of the last, at that call's own timing
  // (a new stretch where it changes). Throws std::invalid_argument for a
  // rate the filter cannot reach or ticks that go backwards.
  void Push(const std::int16_t* left, const std::int16_t* right, std::size_t count,
            std::int64_t first_tick, std::int64_t ticks_per_frame);
  // Appends the interleaved output frames from rendered() up to `end`
  // (exclusive). Throws FatalError if they need source frames not pushed.
  void Render(std::int64_t end, std::vector<std::int16_t>& out);
  std::int64_t rendered() const { return rendered_; }

 private:
  struct Filter {
    int taps = kBaseTaps;
    std::vector<std::int16_t> weights;  // kPhases rows of `taps`
  };
  struct Stretch {
    std::int64_t first;   // source frame index of its first frame
    std::int64_t tick;    // at which that frame begins
    std::int64_t period;  // ticks a frame
    const Filter* filter;
  };
  const Filter* FilterFor(std::int64_t period);
  void Seek(std::int64_t k);  // the position of output frame k in the current stretch

  int rate_;
  std::int64_t ticks_per_second_;
  // By ticks a frame, above the rate; shared with the copies.
  std::map<std::int64_t, std::shared_ptr<const Filter>> filters_;
  std::vector<Stretch> stretches_;
  std::size_t stretch_ = 0;                 // of the next output frame
  std::vector<std::int16_t> left_, right_;  // source frames from index base_
  std::int64_t base_ = 0, pushed_ = 0;      // index of left_[0]; frames pushed (the next index)
  std::int64_t rendered_ = 0;
  // Position of output frame rendered_: source frame m_ plus rem_ / (rate x
  // period) of a frame; valid while positioned_.
  bool positioned_ = false;
  std::int64_t m_ = 0, rem_ = 0;
};

class CardSound {
 public:
  CardSound(Gf1& card, int rate_hz);
  // Goes on from `state`, the resampler of a CardSound at the moment that
  // `card`'s state was saved (a machine restored from a saved state, and
  // the card listening as it was): the same sound, sample for sample, as
  // that CardSound would have handed out from there.
  CardSound(Gf1& card, const Resampler& state);
  // Appends every output frame that lies wholly before virtual time `t` and
  // was not handed out by an earlier call. The card is listened to from the
  // first call on: what lies before it is silent.
  void RenderUntil(Clocks t, std::vector<std::int16_t>& out);
  int rate_hz() const { return resampler_.rate_hz(); }
  // Its state between two calls: what it has taken from the card and not
  // handed out yet, and its position.
  const Resampler& state() const { return resampler_; }

 private:
  Gf1& card_;
  Resampler resampler_;
  Gf1::Output frames_;
};

}  // namespace platform
