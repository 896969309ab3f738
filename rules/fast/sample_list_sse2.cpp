// The sample lists on every x86-64 processor.
//
// Reading (the kernel read_samples of Path::sse2), faster than the plain
// reading byte by byte: the word-at-a-time reading of fast/sample_list.h,
// five-digit records four a step, two at a time with SSE2. bench/list_bench
// shows the gain: BM_ReadSamples/0/0 against BM_ReadSamplesPlain/0
// (five-digit records), BM_ReadSamples/1/0 against BM_ReadSamplesPlain/1
// (mixed widths).
//
// Writing (the kernel write_records of Path::sse2, and write_run of Path::sse2
// and Path::avx2), faster than "%d \n" with snprintf: the records of samples
// from 10000 to 99999, which audio near the zero line always is, formatted
// eight at a time with SSE2 (fast/sample_list.h); the records of other
// samples formatted with std::to_chars; and a run of one sample, a voice's
// rests and held levels, as copies of its one record. bench/list_bench shows
// the gain: BM_WriteRecords/0/0 against BM_WriteRecordsPlain/0, on mixed
// widths BM_WriteRecords/1/0 against BM_WriteRecordsPlain/1, and for runs
// BM_WriteRun/1 against BM_WriteRun/0.
//
// Drawing records (the kernel draw_records of Path::sse2): a run of a
// transition whose samples are all five digits wide drawn eight samples a
// step, two at a time as draw_run_sse2() draws them, and formatted in the
// same registers, never stored as numbers; bench/README.md gives the
// instructions of a curve builder before and after.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "rules/fast/sample_list.h"
#include "rules/fast/transition.h"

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

namespace {

// Eight five-digit records a step, formatted in the sixteen-bit lanes of two
// registers: fast/sample_list.h tells the arithmetic, and each record is
// stored as a whole word, which the next record's store overwrites in part.
struct Sse2Records {
  static constexpr std::size_t step = 8;

  static bool many(const std::int32_t* samples, char*& p) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 4));
    if (!fast::all_five_digits(first, second)) return false;
    eight_records(first, second, p);
    return true;
  }

  // The records of the eight five-digit samples in `first` and `second`,
  // stored from `p` a word each, one byte beyond the last; `p` moves past them.
  static void eight_records(__m128i first, __m128i second, char*& p) {
    __m128i words[4];
    fast::five_digit_words(first, second, words);
    for (__m128i two : words) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), two);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + fast::five_digit_record), _mm_unpackhi_epi64(two, two));
      p += 2 * fast::five_digit_record;
    }
  }
};

// Two samples of a run in the low half, drawn as draw_run_sse2() draws them:
// sample_at() restated in the rule's operations and order.
template <bool subtract>
inline __m128i two_samples(const double* e, __m128d bases, __m128d halves) {
  const __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(e), halves)));
  return _mm_cvttpd_epi32(subtract ? _mm_sub_pd(bases, v) : _mm_add_pd(bases, v));
}

// Eight samples of a run a step, drawn two at a time and formatted as
// Sse2Records formats them.
struct Sse2Drawn {
  static constexpr std::size_t step = 8;
  static constexpr std::ptrdiff_t overrun = 1;
  struct Lanes {
    __m128d bases;
    __m128d halves;
  };
  static Lanes lanes(double base, float half) { return {_mm_set1_pd(base), _mm_set1_pd(static_cast<double>(half))}; }
  template <bool subtract>
  static void draw(const double* e, const Lanes& lanes, char*& p) {
    const __m128i first = _mm_unpacklo_epi64(two_samples<subtract>(e, lanes.bases, lanes.halves),
                                             two_samples<subtract>(e + 2, lanes.bases, lanes.halves));
    const __m128i second = _mm_unpacklo_epi64(two_samples<subtract>(e + 4, lanes.bases, lanes.halves),
                                              two_samples<subtract>(e + 6, lanes.bases, lanes.halves));
    Sse2Records::eight_records(first, second, p);
  }
};

}  // namespace

void write_records_sse2(BlockWriter& out, const std::int32_t* samples, std::size_t count) {
  fast::write_records_with<Sse2Records>(out, samples, count);
}

void draw_records_sse2(BlockWriter& out, const double* e, std::size_t count, double base, float half, bool subtract) {
  fast::draw_records_with<Sse2Drawn, draw_run_sse2, write_records_sse2>(out, e, count, base, half, subtract);
}

void write_run_sse2(BlockWriter& out, std::int32_t sample, std::size_t count) {
  constexpr std::size_t copies_a_write = 256;
  char record[longest_record];
  char* end = std::to_chars(record, record + sizeof record, sample).ptr;
  *end++ = ' ';
  *end++ = '\n';
  const std::size_t size = static_cast<std::size_t>(end - record);
  char copies[copies_a_write * longest_record];
  for (std::size_t i = 0; i < copies_a_write; ++i) std::memcpy(copies + i * size, record, size);
  for (std::size_t left = count; left > 0 && !out.failed();) {
    std::size_t part = std::min(left, copies_a_write);
    out.write(copies, part * size);
    left -= part;
  }
}

}  // namespace rules
