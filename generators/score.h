// Our example voice generators: every voice of every set plays its part of a
// short piece, written as a voice file.
//
// A tone is a run of pairs alternating above and below the zero line, each
// with a count of half a period, so that the curve builder draws every half
// period as one S-shaped swing. Every voice opens at the zero line, the voices
// of a set are equally long, and their loudest sum stays inside 16 bits.
#pragma once

#include <string_view>
#include <vector>

#include "pipeline/voice_file.h"

namespace generators {

// The voice file pairs of voice k (1 … voice_count) of a set; empty for a
// voice that no piece has.
std::vector<pipeline::Pair> voice_pairs(std::string_view prefix, int voice_count, int k);

// How far the voice strays from the zero line at most.
int peak_amplitude(std::string_view prefix, int voice_count, int k);

}  // namespace generators
