// The fast path of reading a voice file (voice_file.cpp and text_numbers.cpp
// state the rule): the common number of a pair, up to seven digits and a
// sign, read in one word where the block holds the word, by the sample
// lists' scan_short_number() (sample_list_fast.h); anything else, and a
// number near the block's end, by next_number() itself.
//
// Measured on the busiest voice of bench/midi's piece (431,000 pairs): the
// curve builder ran 309 million instructions before and 266 million after
// (bench/README.md).
#pragma once

#include <cstdint>

#include "rules/blocks.h"
#include "rules/sample_list_fast.h"
#include "rules/text_numbers.h"

namespace rules::fast {

// next_number(), the same numbers and faults in any blocks.
inline Scan pair_number(BlockReader& file, std::int32_t& value) {
  const char* p = file.cursor();
  const char* const end = file.block_end();
  while (p != end && is_blank(*p)) ++p;
  file.advance_to(p);
  if (end - p >= short_number_reach) {
    if (const char* after = scan_short_number(p, value)) {
      file.advance_to(after);
      return Scan::number;
    }
  }
  return next_number(file, value);
}

}  // namespace rules::fast
