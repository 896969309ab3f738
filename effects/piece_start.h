// What a new orvek.wav starts with: the file it is built from, copied in
// whole ahead of the samples.
#pragma once

#include <array>
#include <cstdint>

#include "rules/blocks.h"
#include "rules/wav_header.h"

namespace effects {

// The start as it was copied: its size, and its first bytes, where its WAV
// header stands if it has one.
struct PieceStart {
  std::int64_t bytes = 0;
  std::array<std::uint8_t, rules::wav_header_size> header{};
};

// Copies all that `from` holds, from its first block on, into `out`, and
// notes it in `start`; false when `from` could not be read to its end.
bool copy_piece_start(rules::BlockReader& from, rules::BlockWriter& out, PieceStart& start);

}  // namespace effects
