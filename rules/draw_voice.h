// A whole voice file drawn pair by pair: what the curve builder does between
// opening its files and closing them.
#pragma once

#include <cstdint>
#include <limits>

#include "rules/kernels.h"
#include "rules/transition.h"
#include "rules/names.h"
#include "rules/voice_file.h"
#if ORVEK_FAST_PATHS
#include "rules/transition_fast.h"
#endif

namespace rules {

// An emit(sample) callable as the SampleSink of the plain transition.
template <class Emit>
class EmitSink final : public SampleSink {
 public:
  explicit EmitSink(Emit& emit) : emit_(emit) {}
  void take(std::int32_t sample) override { emit_(sample); }

 private:
  Emit& emit_;
};

// Draws a voice pair by pair; the voice stands at 0 before its first pair.
// The one place that chooses between the plain transition and the fast path:
// a build with the fast paths draws by the rows of exponentials and the
// kernels it is given, one without them by the plain statement.
class VoiceDrawer {
 public:
  // A hint for the memory of the fast path's rows (a huge page); see
  // Exponentials.
  using PageAdvice = void (*)(void* start, std::size_t bytes);

#if ORVEK_FAST_PATHS
  explicit VoiceDrawer(const rules::Kernels& kernels, PageAdvice advise = nullptr)
      : kernels_(kernels), exps_(Exponentials::Memory::huge_page, advise) {}
#else
  explicit VoiceDrawer(const rules::Kernels&, PageAdvice = nullptr) {}
#endif

  // Draws at most `limit` samples of the pair, calling emit(sample) for each.
  template <class Emit>
  std::int64_t draw(const rules::Pair& pair, Emit&& emit,
                    std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
    std::int64_t drawn = draw_from(prev_, pair, emit, limit);
    // The next pair starts from amp itself, not from the last sample written.
    prev_ = pair.amp;
    return drawn;
  }

  // The same from `prev`, leaving where the drawer's own voice stands as it
  // was: one drawer, and its rows, for many voices that each keep their own.
  template <class Emit>
  std::int64_t draw_from(std::int32_t prev, const rules::Pair& pair, Emit&& emit,
                         std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
#if ORVEK_FAST_PATHS
    return draw_transition_fast(prev, pair.amp, pair.n, exps_, kernels_, emit, limit);
#else
    EmitSink sink(emit);
    return draw_transition_plain(prev, pair.amp, pair.n, sink, limit);
#endif
  }

 private:
  std::int32_t prev_ = 0;
#if ORVEK_FAST_PATHS
  const rules::Kernels& kernels_;
  Exponentials exps_;
#endif
};

struct VoiceSummary {
  std::int64_t samples = 0;
  // The first pair has a count of 2 or more, so the voice climbs from 0
  // instead of opening at the zero line: a full-scale click at the start.
  bool starts_from_zero = false;
  // The pairs held more than the limit; only the first samples were drawn.
  bool cut = false;
};

// Draws every pair of `pairs` with `drawer`, calling emit(sample) for each
// sample, up to `limit` samples in all.
template <class Emit>
VoiceSummary draw_voice_up_to(rules::VoiceReader& pairs, VoiceDrawer& drawer, Emit&& emit, std::int64_t limit) {
  VoiceSummary summary;
  rules::Pair pair;
  for (bool first = true; pairs.next(pair); first = false) {
    if (first) summary.starts_from_zero = pair.n >= 2;
    std::int64_t wanted = rules::samples_for_count(pair.n);
    std::int64_t drawn = drawer.draw(pair, emit, limit - summary.samples);
    summary.samples += drawn;
    if (drawn < wanted) {
      summary.cut = true;
      break;
    }
  }
  return summary;
}

// The same up to most_samples, the most a WAV file holds: the curve
// builder's own cut.
template <class Emit>
VoiceSummary draw_voice(rules::VoiceReader& pairs, VoiceDrawer& drawer, Emit&& emit) {
  return draw_voice_up_to(pairs, drawer, emit, rules::most_samples);
}

}  // namespace rules
