// A piece made in one pass from voices held in memory: the bytes that the
// header builder, the curve builders and the combiner make of the same
// voices through their files, without the files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rules/blocks.h"
#include "rules/combiner.h"
#include "rules/draw_voice.h"
#include "rules/kernels.h"
#include "rules/voice_file.h"
#include "rules/voice_stream.h"

namespace rules {

// The samples the voice of `pairs` draws, uncut: what a header counts of it.
std::int64_t voice_length(std::span<const Pair> pairs);

// Writes to `out` the piece of the voices `streams` draw, voice 1 first:
// the WAV header for `first_length` samples (voice 1's length, which the
// header counts before a sample is drawn), then one sample a step of voice
// 1, each the sum of every voice's sample less `bias`. A voice that ends
// before voice 1 holds its last sample (the zero line when it has none);
// what a longer one holds after voice 1's end is counted as its surplus,
// as combine_lists() counts a longer list's. Returns what combine_lists()
// returns of the same lists; a voice of more than most_samples samples,
// which a curve builder refuses, is among the result's broken ones. Requires
// at least one stream; stops early once `out` has failed.
CombineResult mix_voices(std::span<VoiceStream> streams, std::int64_t first_length, std::int64_t bias, BlockWriter& out,
                         const Kernels& kernels);

}  // namespace rules
