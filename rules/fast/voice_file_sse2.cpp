// The reading of voice files on every x86-64 processor (the kernel read_pair
// of Path::sse2 and Path::avx2; voice_file.cpp and text_numbers.cpp state
// the rule): the common number of a pair, up to seven digits and a sign,
// read in one word where the block holds the word, by the sample lists'
// scan_short_number() (fast/sample_list.h); anything else, and a number near
// the block's end, by next_number() itself.
//
// bench/list_bench shows the gain: BM_ReadPairs/1 against BM_ReadPairs/0,
// the plain reading, on a voice of tone-like pairs.
#include "rules/fast/sample_list.h"
#include "rules/fast/voice_file.h"

namespace rules {
namespace {

// next_number(), the same numbers and faults in any blocks.
inline Scan pair_number(BlockReader& file, std::int32_t& value) {
  const char* p = file.cursor();
  const char* const end = file.block_end();
  while (p != end && is_blank(*p)) ++p;
  file.advance_to(p);
  if (end - p >= fast::short_number_reach) {
    if (const char* after = fast::scan_short_number(p, value)) {
      file.advance_to(after);
      return Scan::number;
    }
  }
  return next_number(file, value);
}

}  // namespace

PairScan read_pair_sse2(BlockReader& file, Pair& pair) {
  PairScan scan;
  scan.amp = pair_number(file, pair.amp);
  if (scan.amp != Scan::number) return scan;
  scan.amp_end = file.offset();
  scan.n = pair_number(file, pair.n);
  return scan;
}

}  // namespace rules
