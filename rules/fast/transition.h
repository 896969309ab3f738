// The fast paths of the transition (transition.cpp states the rule), shared
// by the paths of processors with and without AVX2 (transition_sse2.cpp,
// transition_avx2.cpp): they speed up the drawing of a voice, keeping the
// values e^x of a count in a row reused by every pair of that count, and
// drawing each half of a transition as a run over its row, several samples a
// step (the kernel draw_run), into the sink's own memory. They call the
// pieces of the rule in transition.h (tau_for(), split(), half_step(),
// exp_at(), sample_at()) and restate none of them, so the samples are the
// rule's, operation for operation.
//
// bench/transition_bench shows the gain: BM_TransitionPlain (the plain
// statement) against BM_Transition (rows, one sample at a time) and
// BM_TransitionInRuns (rows and runs, with and without AVX2). A whole pair
// drawn in place (draw_whole_transition()), as orvek play draws a voice's
// short pairs, spares it the sink's calls: bench/midi shows that gain.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "rules/kernels.h"
#include "rules/sample_sink.h"
#include "rules/transition.h"

namespace rules {

// draw_run_plain() on the paths of every x86-64 processor and of those with
// AVX2, several samples a step with the processor's vector instructions.
void draw_run_sse2(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out);
void draw_run_avx2(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out);

// new_transition_plain() on the same paths: Transitions that keep rows of
// exponentials in `memory` and draw their runs with draw_run_sse2() or
// draw_run_avx2().
std::unique_ptr<Transition> new_transition_sse2(TransitionMemory memory);
std::unique_ptr<Transition> new_transition_avx2(TransitionMemory memory);

namespace fast {

// exp(x) for the positions 1 … R of a count. The first half runs through
// positions H … 1 and the second through 1 … R, so one row serves both, and
// since the row depends on the count alone, tones that repeat their counts
// pay for exp once. Every count up to short_count keeps a row of its own;
// longer ones up to max_cached_count share a small direct-mapped cache, so
// memory stays bounded whatever the counts; longer counts still compute each
// value as it is asked for, and so does every count when the memory for the
// rows is not there. A kept row also holds positions H … 1 in the order the
// first half takes them, so both halves read their values in a straight run.
class Exponentials {
 public:
  static constexpr std::int32_t short_count = 512;
  static constexpr std::int32_t max_cached_count = 4096;
  static constexpr int long_slots = 64;

  // The values of one count.
  class Row {
   public:
    double operator()(std::int32_t i) const { return table_ ? table_[i - 1] : exp_at(i, tau_); }
    // Whether the values are kept: then positions 1 … R stand at
    // ascending()[0 …] and positions H, H - 1, … 1 at descending()[0 …].
    bool kept() const { return table_ != nullptr; }
    const double* ascending() const { return table_; }
    const double* descending() const { return descending_; }

   private:
    friend class Exponentials;
    const double* table_ = nullptr;
    const double* descending_ = nullptr;
    double tau_ = 0;
  };

  explicit Exponentials(TransitionMemory memory);

  // Position i's value for i = 1 … R of split(n); valid until the next
  // call. Requires n >= 2.
  Row for_count(std::int32_t n);

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], Free> short_rows_;  // row n at (n - 2) * short_count
  std::unique_ptr<double[], Free> long_rows_;
  bool short_filled_[short_count + 1] = {};    // whether row n is there
  std::int32_t long_counts_[long_slots] = {};  // 0: the slot holds no row
};

// draw_transition_plain() with the values taken from `exps` and the runs of
// kept rows drawn by `draw_run`.
template <DrawRun draw_run>
std::int64_t draw_transition(std::int32_t prev, std::int32_t amp, std::int32_t n, Exponentials& exps, RunSink& sink,
                             std::int64_t limit) {
  if (limit <= 0) return 0;
  if (n <= 1) {
    sink(amp);
    return 1;
  }
  auto [H, R] = split(n);
  auto first = static_cast<std::int32_t>(std::min<std::int64_t>(H, limit));
  auto second = static_cast<std::int32_t>(std::min<std::int64_t>(R, limit - first));
  // One way of drawing serves both directions, with a signed half step,
  // because rounding to single precision is symmetric: e * -half rounds to
  // -v. Each sample is then prev + v in the first half and amp - v in the
  // second, whichever way the step goes, with no choice a sample.
  float half = half_step(prev, amp);
  if (prev > amp) half = -half;

  // A step of nothing draws a straight line, whatever the row: v = e * 0 is
  // 0 for every value e^x (all of them finite), so each sample is
  // to_sample(prev + 0), which is prev. Rests and held levels take this
  // way, and their long counts need no exp() at all.
  if (prev == amp) {
    sink.fill(amp, static_cast<std::size_t>(first + second));
    return first + second;
  }

  Exponentials::Row e = exps.for_count(n);
  if (e.kept()) {
    // The sink draws the runs, with draw_run or a way of its own (a list's
    // records drawn in place).
    sink.draw(draw_run, e.descending(), static_cast<std::size_t>(first), prev, half, false);
    sink.draw(draw_run, e.ascending(), static_cast<std::size_t>(second), amp, half, true);
    return first + second;
  }
  // Values computed as they are asked for go into the sink's memory too, a
  // batch at a time, positions H … H - first + 1 and then 1 … second.
  for (std::int32_t h = H; h > H - first;) {
    auto part =
        static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(h - (H - first)), sink.batch()));
    std::int32_t* out = sink.room(static_cast<std::size_t>(part));
    for (std::int32_t j = 0; j < part; ++j) out[j] = sample_at(e(h - j), prev, half, false);
    sink.commit(static_cast<std::size_t>(part));
    h -= part;
  }
  for (std::int32_t i = 1; i <= second;) {
    auto part =
        static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(second - i + 1), sink.batch()));
    std::int32_t* out = sink.room(static_cast<std::size_t>(part));
    for (std::int32_t j = 0; j < part; ++j) out[j] = sample_at(e(i + j), amp, half, true);
    sink.commit(static_cast<std::size_t>(part));
    i += part;
  }
  return first + second;
}

// draw_transition() of a whole pair into out[0 …], which has room for it:
// the same samples, with no sink between.
template <DrawRun draw_run>
std::int64_t draw_whole_transition(std::int32_t prev, std::int32_t amp, std::int32_t n, Exponentials& exps,
                                   std::int32_t* out) {
  if (n <= 1) {
    out[0] = amp;
    return 1;
  }
  if (prev == amp) {
    std::fill_n(out, n, amp);
    return n;
  }
  auto [H, R] = split(n);
  float half = half_step(prev, amp);
  if (prev > amp) half = -half;
  Exponentials::Row e = exps.for_count(n);
  if (e.kept()) {
    draw_run(e.descending(), static_cast<std::size_t>(H), prev, half, false, out);
    draw_run(e.ascending(), static_cast<std::size_t>(R), amp, half, true, out + H);
    return n;
  }
  for (std::int32_t j = 0; j < H; ++j) out[j] = sample_at(e(H - j), prev, half, false);
  for (std::int32_t i = 1; i <= R; ++i) out[H + i - 1] = sample_at(e(i), amp, half, true);
  return n;
}

// The Transition of a fast path: its rows, and its way of drawing runs.
template <DrawRun draw_run>
class FastTransition final : public Transition {
 public:
  explicit FastTransition(TransitionMemory memory) : exps_(memory) {}
  std::int64_t draw(std::int32_t prev, std::int32_t amp, std::int32_t n, RunSink& sink, std::int64_t limit) override {
    return draw_transition<draw_run>(prev, amp, n, exps_, sink, limit);
  }
  std::int64_t draw_whole(std::int32_t prev, std::int32_t amp, std::int32_t n, std::int32_t* out) override {
    return draw_whole_transition<draw_run>(prev, amp, n, exps_, out);
  }

 private:
  Exponentials exps_;
};

}  // namespace fast
}  // namespace rules
