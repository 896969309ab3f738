// A whole voice file drawn pair by pair: what the curve builder does between
// opening its files and closing them.
#pragma once

#include <cstdint>

#include "curve/transition.h"
#include "pipeline/names.h"
#include "pipeline/voice_file.h"

namespace curve {

struct VoiceSummary {
  std::int64_t samples = 0;
  // The first pair has a count of 2 or more, so the voice climbs from 0
  // instead of opening at the zero line: a full-scale click at the start.
  bool starts_from_zero = false;
  // The pairs held more than `limit` samples; only the first `limit` were drawn.
  bool cut = false;
};

// Draws every pair of `pairs` with `drawer`, calling emit(sample) for each
// sample, up to `limit` samples in all.
template <class Emit>
VoiceSummary draw_voice(pipeline::VoiceReader& pairs, VoiceDrawer& drawer, Emit&& emit, std::int64_t limit) {
  VoiceSummary summary;
  pipeline::Pair pair;
  for (bool first = true; pairs.next(pair); first = false) {
    if (first) summary.starts_from_zero = pair.n >= 2;
    std::int64_t wanted = pipeline::samples_for_count(pair.n);
    std::int64_t drawn = drawer.draw(pair, emit, limit - summary.samples);
    summary.samples += drawn;
    if (drawn < wanted) {
      summary.cut = true;
      break;
    }
  }
  return summary;
}

}  // namespace curve
