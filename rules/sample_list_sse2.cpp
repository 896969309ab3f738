// The reading of sample lists on every x86-64 processor (the kernel
// read_samples of Path::sse2), faster than the plain reading byte by byte:
// the word-at-a-time reading of sample_list_fast.h, five-digit records four a
// step, two at a time with SSE2.
//
// bench/list_bench: BM_ReadSamples/0/0 against BM_ReadSamplesPlain/0
// (five-digit records), BM_ReadSamples/1/0 against BM_ReadSamplesPlain/1
// (mixed widths); bench/README.md has the figures.
#include "rules/sample_list_fast.h"

namespace rules {
namespace {

struct Sse2 {
  // Four records a step, two two-record frames, where sixteen bytes are there
  // to look at beyond them.
  static std::size_t many(const char*& p, const char* end, std::int32_t* out, std::size_t max, bool&) {
    std::size_t count = 0;
    while (max - count >= 4 && end - p >= fast::two_frames_read + fast::two_frames_loaded &&
           fast::two_five_digit_frames(p, out + count) &&
           fast::two_five_digit_frames(p + fast::two_frames_read, out + count + 2)) {
      count += 4;
      p += 2 * fast::two_frames_read;
    }
    return count;
  }
};

}  // namespace

std::size_t read_samples_sse2(BlockReader& reader, std::int32_t* out, std::size_t max, Scan& last) {
  return fast::read_samples_with<Sse2>(reader, out, max, last);
}

}  // namespace rules
