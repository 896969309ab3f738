// Our example voice generators: every voice of every set plays its part of a
// short piece, written as a voice file.
//
// Each voice is written with voice.h, the header a generator of one's own can
// use too. Every voice opens at the zero line, the voices of a set are equally
// long, their loudest sum stays inside 16 bits, and each fades out at the end
// to finish on the zero line.
#pragma once

#include <string_view>
#include <vector>

#include "generators/voice.h"

namespace generators {

// The voice file pairs of voice k (1 … voice_count) of a set; empty for a
// voice that no piece has.
std::vector<voice::Pair> voice_pairs(std::string_view prefix, int voice_count, int k);

// How far the voice strays from the zero line at most.
int peak_amplitude(std::string_view prefix, int voice_count, int k);

}  // namespace generators
