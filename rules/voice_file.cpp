#include "rules/voice_file.h"

#include "rules/names.h"
#include "rules/text_numbers.h"
#if ORVEK_FAST_PATHS
#include "rules/sample_list_fast.h"
#endif

namespace pipeline {
namespace {

// next_number(), and in a build with the fast paths the common number of a
// voice file, up to seven digits and a sign, read in one word where the
// block holds the word: scan_short_number(), as the sample lists' fast
// reading takes it. Anything else, and a number near the block's end, is
// next_number()'s.
Scan pair_number(BlockReader& file, std::int32_t& value) {
#if ORVEK_FAST_PATHS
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
#endif
  return next_number(file, value);
}

}  // namespace

bool VoiceReader::next(Pair& pair) {
  if (done_) return false;
  Scan scan = pair_number(file_, pair.amp);
  if (scan != Scan::number) {
    done_ = true;
    if (scan != Scan::end) fault_ = true;
    return false;
  }
  // Checked once a pair, never a sample: a voice beyond the range is for
  // the curve builder to name, and the drawing stays as it is.
  if (pair.amp < lowest_sample || pair.amp > highest_sample) [[unlikely]] {
    if (loud_.count++ == 0) {
      loud_.first = pair.amp;
      loud_.first_end = file_.offset();
    }
  }
  scan = pair_number(file_, pair.n);
  if (scan == Scan::number) {
    last_count_ = pair.n;
    return true;
  }
  // The amplitude was read: it is drawn with the previous count, so nothing
  // valid before the fault is lost.
  done_ = true;
  if (scan != Scan::end) fault_ = true;
  pair.n = last_count_;
  return true;
}

}  // namespace pipeline
