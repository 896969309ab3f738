// A whole voice file drawn pair by pair: what the curve builder does between
// opening its files and closing them.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "rules/kernels.h"
#include "rules/names.h"
#include "rules/sample_sink.h"
#include "rules/transition.h"
#include "rules/voice_file.h"

namespace rules {

// An emit(sample) callable as the RunSink a Transition draws into: what is
// gathered reaches emit in order at each flush. An emit that takes runs in
// place itself (room(count), commit(count), a static batch) takes each
// batch as a run.
template <class Emit>
class EmitSink final : public RunSink {
 public:
  explicit EmitSink(Emit& emit) : RunSink(samples_, batch), emit_(emit) {}

  void flush() override {
    if constexpr (requires(std::size_t count) {
                    { emit_.room(count) } -> std::same_as<std::int32_t*>;
                    emit_.commit(count);
                    Emit::batch;
                  }) {
      for (std::size_t at = 0; at < size();) {
        std::size_t part = std::min<std::size_t>(size() - at, Emit::batch);
        std::copy_n(samples() + at, part, emit_.room(part));
        emit_.commit(part);
        at += part;
      }
    } else {
      for (std::size_t i = 0; i < size(); ++i) emit_(samples()[i]);
    }
    set_size(0);
  }

 private:
  static constexpr std::size_t batch = 256;
  Emit& emit_;
  std::int32_t samples_[batch];
};

// Draws a voice pair by pair, with the kernels it is given; the voice stands
// at 0 before its first pair.
class VoiceDrawer {
 public:
  // A hint for the memory of a fast path's rows (a huge page); see
  // TransitionMemory.
  using PageAdvice = rules::PageAdvice;

  explicit VoiceDrawer(const rules::Kernels& kernels, PageAdvice advise = nullptr)
      : transition_(kernels.new_transition({TransitionMemory::Kind::huge_page, advise})) {}

  // Draws at most `limit` samples of the pair, calling emit(sample) for each
  // (or, for a RunSink, handing them to it as it takes them).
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
    if constexpr (std::derived_from<std::remove_cvref_t<Emit>, RunSink>) {
      return transition_->draw(prev, pair.amp, pair.n, emit, limit);
    } else {
      EmitSink<std::remove_reference_t<Emit>> sink(emit);
      std::int64_t drawn = transition_->draw(prev, pair.amp, pair.n, sink, limit);
      sink.flush();
      return drawn;
    }
  }

  // The whole pair from `prev` into out[0 …], which has room for its
  // samples_for_count(pair.n) samples; returns how many.
  std::int64_t draw_whole_from(std::int32_t prev, const rules::Pair& pair, std::int32_t* out) {
    return transition_->draw_whole(prev, pair.amp, pair.n, out);
  }

 private:
  std::int32_t prev_ = 0;
  std::unique_ptr<Transition> transition_;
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
