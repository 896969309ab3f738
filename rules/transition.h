// The S-shaped transition: every change of amplitude is drawn over the pair's
// count as two exponential half-curves, the first leaving the old amplitude
// and bending towards the midpoint, the second leaving the midpoint and
// settling towards the new amplitude. Pure computation, no I/O.
//
// transition.cpp states the rule plainly, sample by sample; the fast path
// beside it (transition_fast.h) gives the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace curve {

inline constexpr double transition_constant = 6.5535;

// The sample prev + v, truncated toward zero, held to the 32-bit range.
inline std::int32_t to_sample(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Takes the samples of a transition one at a time, in order.
class SampleSink {
 public:
  virtual void take(std::int32_t sample) = 0;

 protected:
  ~SampleSink() = default;
};

// Draws pair (amp, n) from `prev` into `sink`: n samples for n >= 2,
// otherwise the single sample amp; but no more than `limit`, the first ones.
// Returns how many it drew.
std::int64_t draw_transition_plain(std::int32_t prev, std::int32_t amp, std::int32_t n, SampleSink& sink,
                                   std::int64_t limit = std::numeric_limits<std::int64_t>::max());

// out[j] = to_sample(base + float(e[j] * half)), or base - float(…) when
// `subtract`, for j < count: a half of a transition from its values e^x in a
// straight run, sample by sample. The kernel that the fast paths draw runs
// with (kernels.h), whose vector routines may rely on what every transition
// holds to: each sample lies between prev and amp, so within the 32-bit
// range.
void draw_run_plain(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out);

}  // namespace curve
