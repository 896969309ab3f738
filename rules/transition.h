// The S-shaped transition: every change of amplitude is drawn over the pair's
// count as two exponential half-curves, the first leaving the old amplitude
// and bending towards the midpoint, the second leaving the midpoint and
// settling towards the new amplitude. Pure computation, no I/O.
//
// The pieces of the rule are stated here once, in the rule's names, and
// transition.cpp puts them together sample by sample. The fast paths
// (fast/transition.h) call the same pieces and give the same samples; all
// are reached as the kernel new_transition (kernels.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "rules/sample_sink.h"

namespace rules {

// The samples are truncated to integers, so the precision of every quantity
// decides the last digit of many of them: `half`, `x` and `v` are single
// precision, `tau` and the sample sum double precision, as the voices were
// tuned with.

inline constexpr double transition_constant = 6.5535;

// tau, the time constant of a pair of count n, in samples. Written as the
// rule has it, not simplified: for every n but 0 this is
// nf * (1 - e^(-1/6.5535)), about 0.1415186 * n; for n = 0 it is not a
// number, and never used.
inline double tau_for(std::int32_t n) {
  float nf = static_cast<float>(n);
  return (1.0 - std::exp(-nf / (nf * transition_constant))) * nf;
}

// The halves of a pair of count n >= 2: the first H samples leave prev,
// the last R settle on amp.
struct Split {
  std::int32_t H;
  std::int32_t R;
};
inline Split split(std::int32_t n) {
  std::int32_t H = static_cast<std::int32_t>(n * 0.5);
  return {H, n - H};
}

// half: half the step from prev to amp, the step's size held to 32 bits.
inline float half_step(std::int32_t prev, std::int32_t amp) {
  std::int64_t step = prev > amp ? std::int64_t{prev} - amp : std::int64_t{amp} - prev;
  step = std::min<std::int64_t>(step, std::numeric_limits<std::int32_t>::max());
  return static_cast<float>(static_cast<double>(step) * 0.5);
}

// e^x at position i of a half: x = -i / tau, where the first half takes
// the positions H … 1 and the second 1 … R.
inline double exp_at(std::int32_t i, double tau) {
  float x = static_cast<float>(-static_cast<double>(i) / tau);
  return std::exp(static_cast<double>(x));
}

// The sample prev + v, truncated toward zero, held to the 32-bit range.
inline std::int32_t to_sample(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// One sample, from e = e^x: v = e * half, then base + v, or base - v when
// `subtract`. The first half is prev + v rising and prev - v falling, the
// second amp - v rising and amp + v falling.
inline std::int32_t sample_at(double e, double base, float half, bool subtract) {
  float v = static_cast<float>(e * half);
  return to_sample(subtract ? base - static_cast<double>(v) : base + static_cast<double>(v));
}

// Draws pair (amp, n) from `prev` into `sink`: n samples for n >= 2,
// otherwise the single sample amp; but no more than `limit`, the first ones.
// Returns how many it drew.
std::int64_t draw_transition_plain(std::int32_t prev, std::int32_t amp, std::int32_t n, SampleSink& sink,
                                   std::int64_t limit = std::numeric_limits<std::int64_t>::max());

// out[j] = sample_at(e[j], base, half, subtract) for j < count: a half of a
// transition from its values e^x in a straight run, sample by sample, the
// plain statement of the kernel draw_run (kernels.h). Requires what every
// transition holds to, and the vector routines of the fast paths rely on:
// each base + v or base - v lies between prev and amp, so within the 32-bit
// range.
void draw_run_plain(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out);

// Transitions drawn pair after pair by one path of the kernels, which may
// keep what it computes for one pair for the next (the fast paths' rows of
// values e^x) for as long as it lives.
class Transition {
 public:
  virtual ~Transition() = default;
  // draw_transition_plain(prev, amp, n, sink, limit): the same samples, and
  // how many.
  virtual std::int64_t draw(std::int32_t prev, std::int32_t amp, std::int32_t n, RunSink& sink, std::int64_t limit) = 0;
  // The whole pair, as draw() with no limit draws it, into out[0 …], which
  // has room for its n samples (one for n < 2); returns how many. A path
  // may write them in place with no sink between, for the short pairs of a
  // voice, where a sink's calls cost as much as the samples.
  virtual std::int64_t draw_whole(std::int32_t prev, std::int32_t amp, std::int32_t n, std::int32_t* out);
};

// How the memory of a huge page is asked of the kernel, which is not the
// rules' to do: a hint on [start, start + bytes) that may do nothing.
using PageAdvice = void (*)(void* start, std::size_t bytes);

// Where a Transition may keep what it computes: the short rows in one huge
// page, as the programs keep them, or in ordinary pages; or nowhere, every
// value computed as it is asked for, as when the memory is not there.
struct TransitionMemory {
  enum class Kind { huge_page, ordinary_pages, none };
  Kind kind = Kind::huge_page;
  PageAdvice advise = nullptr;
};

// A Transition that draws by draw_transition_plain() and keeps nothing,
// whatever `memory` allows: the kernel new_transition of Path::plain.
std::unique_ptr<Transition> new_transition_plain(TransitionMemory memory);

}  // namespace rules
