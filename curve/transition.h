// The S-shaped transition: every change of amplitude is drawn over the pair's
// count as two exponential half-curves, the first leaving the old amplitude
// and bending towards the midpoint, the second leaving the midpoint and
// settling towards the new amplitude. Pure computation, no I/O.
//
// The samples are truncated to integers, so the precision of every quantity
// decides the last digit of many of them: `half`, `x` and `v` are single
// precision, `tau` and the sample sum double precision, as the voices were
// tuned with.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "pipeline/voice_file.h"

namespace curve {

inline constexpr double transition_constant = 6.5535;

// The time constant of a pair of count n, in samples (≈ 0.1415186 × n).
inline double tau_for(std::int32_t n) {
  float nf = static_cast<float>(n);
  return (1.0 - std::exp(-nf / (nf * transition_constant))) * nf;
}

// exp(x) at position i of a transition with time constant tau.
inline double exp_at(std::int32_t i, double tau) {
  float x = static_cast<float>(-static_cast<double>(i) / tau);
  return std::exp(static_cast<double>(x));
}

// exp(x) for the positions 1 … R of a count. The first half runs through
// positions H … 1 and the second through 1 … R, so one table serves both, and
// since the table depends on the count alone, tones that repeat their counts
// pay for exp once. Tables are kept for counts up to max_cached_count in a
// small direct-mapped cache, so memory stays bounded whatever the counts.
class Exponentials {
 public:
  static constexpr std::int32_t max_cached_count = 4096;
  static constexpr int slots = 64;

  Exponentials();

  // Position i's value at [i - 1], for i = 1 … n - n / 2; nullptr when n is
  // above max_cached_count. Valid until the next call. Requires n >= 2.
  const double* for_count(std::int32_t n);

 private:
  std::unique_ptr<double[]> tables_;
  std::int32_t counts_[slots] = {};  // 0: the slot holds no table
};

// The sample prev + v, truncated toward zero, held to the 32-bit range.
inline std::int32_t to_sample(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Draws pair (amp, n) from `prev`, calling emit(sample) for each sample in
// order: n samples for n >= 2, otherwise the single sample amp.
template <class Emit>
void draw_transition(std::int32_t prev, std::int32_t amp, std::int32_t n, Exponentials& exps,
                     Emit&& emit) {
  if (n <= 1) {
    emit(amp);
    return;
  }
  std::int32_t H = static_cast<std::int32_t>(n * 0.5);
  std::int32_t R = n - H;
  // The step's magnitude, held to 32 bits; one rule serves both directions
  // because rounding to single precision is symmetric.
  bool falling = prev > amp;
  std::int64_t step = falling ? std::int64_t{prev} - amp : std::int64_t{amp} - prev;
  step = std::min<std::int64_t>(step, std::numeric_limits<std::int32_t>::max());
  float half = static_cast<float>(static_cast<double>(step) * 0.5);
  if (falling) half = -half;

  const double from = prev;
  const double to = amp;
  const double dhalf = half;
  if (const double* e = exps.for_count(n)) {
    for (std::int32_t h = H; h >= 1; --h) {
      float v = static_cast<float>(e[h - 1] * dhalf);
      emit(to_sample(from + static_cast<double>(v)));
    }
    for (std::int32_t i = 1; i <= R; ++i) {
      float v = static_cast<float>(e[i - 1] * dhalf);
      emit(to_sample(to - static_cast<double>(v)));
    }
    return;
  }
  double tau = tau_for(n);
  for (std::int32_t h = H; h >= 1; --h) {
    float v = static_cast<float>(exp_at(h, tau) * dhalf);
    emit(to_sample(from + static_cast<double>(v)));
  }
  for (std::int32_t i = 1; i <= R; ++i) {
    float v = static_cast<float>(exp_at(i, tau) * dhalf);
    emit(to_sample(to - static_cast<double>(v)));
  }
}

// Draws a voice pair by pair; the voice stands at 0 before its first pair.
class VoiceDrawer {
 public:
  template <class Emit>
  void draw(const pipeline::Pair& pair, Emit&& emit) {
    draw_transition(prev_, pair.amp, pair.n, exps_, emit);
    // The next pair starts from amp itself, not from the last sample written.
    prev_ = pair.amp;
  }

 private:
  std::int32_t prev_ = 0;
  Exponentials exps_;
};

}  // namespace curve
