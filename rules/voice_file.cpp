#include "rules/voice_file.h"

#include "rules/samples.h"

namespace rules {

PairScan read_pair_plain(BlockReader& file, Pair& pair) {
  PairScan scan;
  scan.amp = next_number(file, pair.amp);
  if (scan.amp != Scan::number) return scan;
  scan.amp_end = file.offset();
  scan.n = next_number(file, pair.n);
  return scan;
}

bool VoiceReader::next(Pair& pair) {
  if (done_) return false;
  PairScan scan = read_pair_(file_, pair);
  if (scan.amp != Scan::number) {
    done_ = true;
    if (scan.amp != Scan::end) fault_ = true;
    return false;
  }
  // Checked once a pair, never a sample: a voice beyond the range is for
  // the curve builder to name, and the drawing stays as it is.
  if (pair.amp < lowest_sample || pair.amp > highest_sample) [[unlikely]] {
    if (loud_.count++ == 0) {
      loud_.first = pair.amp;
      loud_.first_end = scan.amp_end;
    }
  }
  if (scan.n == Scan::number) {
    last_count_ = pair.n;
    return true;
  }
  // The amplitude was read: it is drawn with the previous count, so nothing
  // valid before the fault is lost.
  done_ = true;
  if (scan.n != Scan::end) fault_ = true;
  pair.n = last_count_;
  return true;
}

}  // namespace rules
