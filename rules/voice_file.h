// The voice file: decimal integers separated by any white space, taken two at
// a time as (amplitude, count) pairs. Both readers of voice files, the curve
// builder and the header builder, read through VoiceReader, so the header
// counts exactly the samples the curve builder writes.
#pragma once

#include <cstdint>

#include "rules/blocks.h"
#include "rules/kernels.h"
#include "rules/text_numbers.h"

namespace rules {

struct Pair {
  std::int32_t amp;
  std::int32_t n;
};

// The amplitudes of a voice file beyond lowest_sample … highest_sample, the
// range of a sample: the first of them, and how many there are.
struct LoudAmplitudes {
  std::int64_t count = 0;
  std::int32_t first = 0;
  // The offset in the file of the byte after the first one's last digit.
  std::int64_t first_end = -1;
};

// What reading a pair's two numbers found: the scan of its amplitude and,
// when that was a number, of its count (Scan::end otherwise); and amp_end,
// the offset in the file of the byte after the amplitude's last digit.
struct PairScan {
  Scan amp = Scan::end;
  Scan n = Scan::end;
  std::int64_t amp_end = -1;
};

// Reads the amplitude of a pair into pair.amp and, when it is a number, the
// count after it into pair.n, each by next_number(): the kernel read_pair of
// Path::plain. A number that is not there leaves its field as it was.
PairScan read_pair_plain(BlockReader& file, Pair& pair);

// The samples a pair becomes: its count when 2 or more, otherwise one.
constexpr std::int64_t samples_for_count(std::int32_t n) { return n >= 2 ? n : 1; }

class VoiceReader {
 public:
  // Reads pairs from `file`, which must be open, with kernels.read_pair.
  explicit VoiceReader(BlockReader& file, const Kernels& kernels = chosen_kernels())
      : file_(file), read_pair_(kernels.read_pair) {}

  // The next pair; false once the pairs are over. An amplitude with no count
  // after it (at the end, or before text that is not a number) is a last pair
  // with the count of the pair before it, or 1 when it is the first.
  bool next(Pair& pair);

  // Whether the pairs ended on a fault (text that is not a number, or a
  // failed read) rather than at the end of the file; the file tells which,
  // and where.
  bool ended_on_fault() const { return fault_; }

  // The amplitudes read so far that lie beyond the range of a sample.
  const LoudAmplitudes& loud() const { return loud_; }

 private:
  BlockReader& file_;
  ReadPair read_pair_;
  std::int32_t last_count_ = 1;
  bool done_ = false;
  bool fault_ = false;
  LoudAmplitudes loud_;
};

}  // namespace rules
