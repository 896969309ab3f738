#include "rules/voice_file.h"

#include "rules/samples.h"
#include "rules/text_numbers.h"
#if ORVEK_FAST_PATHS
#include "rules/voice_file_fast.h"
#endif

namespace rules {
namespace {

// A number of a pair: by the fast path where the build has it.
Scan pair_number(BlockReader& file, std::int32_t& value) {
#if ORVEK_FAST_PATHS
  return fast::pair_number(file, value);
#else
  return next_number(file, value);
#endif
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

}  // namespace rules
