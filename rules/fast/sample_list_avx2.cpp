// The sample lists on processors with AVX2. Only the functions marked for
// AVX2 use it, so the programs still run on any x86-64.
//
// Reading (the kernel read_samples of Path::avx2), faster than that of
// Path::sse2: five-digit records eight and then four at a time, before the
// steps of fast/sample_list.h. The combiner of ten voices reads ten records a
// sample. bench/list_bench shows the gain: BM_ReadSamples/0/1 against
// BM_ReadSamples/0/0 without AVX2 (five-digit records), BM_ReadSamples/1/1
// against BM_ReadSamples/1/0 (mixed widths).
//
// Writing (the kernel write_records of Path::avx2), faster than that of
// Path::sse2: five-digit records sixteen at a time, the arithmetic of
// fast/sample_list.h on both halves of 256-bit registers, and two records
// moved together into fourteen bytes, so that a store takes two. The curve
// builder writes a record a sample. bench/list_bench shows the gain:
// BM_WriteRecords/0/1 against BM_WriteRecords/0/0.
//
// Drawing records (the kernel draw_records of Path::avx2): the same for a
// run of a transition, sixteen samples a step, drawn four at a time as
// draw_run_avx2() draws them and formatted in the same registers;
// bench/README.md gives the instructions of a curve builder before and
// after.
#include <immintrin.h>

#include "rules/fast/sample_list.h"
#include "rules/fast/transition.h"

namespace rules {
namespace {

using fast::five_digit_record;
using fast::two_frames_loaded;
using fast::two_frames_read;

// Four five-digit frames at once, two in each half of a 256-bit register,
// and eight a step: the same test and values as is_five_digit_frame() and
// five_digit_value().
constexpr std::ptrdiff_t four_frames_read = 2 * two_frames_read;
constexpr std::ptrdiff_t four_frames_loaded = two_frames_read + two_frames_loaded;
constexpr std::ptrdiff_t eight_frames_loaded = four_frames_read + four_frames_loaded;

// The bytes of four frames from `p`, less '0': digits become 0 … 9.
__attribute__((target("avx2"))) inline __m256i four_frames(const char* p) {
  const __m256i bytes =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + two_frames_read)), 1);
  return _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
}

// Which lanes of four_frames() hold what a frame must, checked as
// two_five_digit_frames() checks them: all ones in a lane that does. The
// byte beyond each pair is raised to 0xFF and so always passes.
__attribute__((target("avx2"))) inline __m256i frame_lanes(__m256i digits) {
  constexpr char space = ' ' - '0';
  constexpr char line_feed = '\n' - '0';
  constexpr char any = -1;
  const __m256i floor = _mm256_setr_epi8(0, 0, 9, 9, 9, 9, 9, 0, 0, 9, 9, 9, 9, 9, 0, any, 0, 0, 9, 9, 9, 9, 9, 0, 0, 9,
                                         9, 9, 9, 9, 0, any);
  const __m256i expected =
      _mm256_setr_epi8(space, line_feed, 9, 9, 9, 9, 9, space, line_feed, 9, 9, 9, 9, 9, space, any, space, line_feed,
                       9, 9, 9, 9, 9, space, line_feed, 9, 9, 9, 9, 9, space, any);
  return _mm256_cmpeq_epi8(_mm256_max_epu8(digits, floor), expected);
}

// frame_lanes() as a bit a lane.
__attribute__((target("avx2"))) inline unsigned whole_frames(__m256i digits) {
  return static_cast<unsigned>(_mm256_movemask_epi8(frame_lanes(digits)));
}

// The samples of four whole frames, in two pairs of 32-bit parts a record.
// Digit pairs are weighted 10 and 1, then the pairs 1000, 10 and 1, or the
// second record's lone first digit 10000 and its pairs 100 and 1.
__attribute__((target("avx2"))) inline __m256i four_values(__m256i digits) {
  const __m256i pairs =
      _mm256_maddubs_epi16(digits, _mm256_setr_epi8(0, 0, 10, 1, 10, 1, 1, 0, 0, 1, 10, 1, 10, 1, 0, 0, 0, 0, 10, 1, 10,
                                                    1, 1, 0, 0, 1, 10, 1, 10, 1, 0, 0));
  return _mm256_madd_epi16(pairs,
                           _mm256_setr_epi16(0, 1000, 10, 1, 10000, 100, 1, 0, 0, 1000, 10, 1, 10000, 100, 1, 0));
}

struct Avx2 {
  // Reads five-digit records from `p` into out[0 …], eight and then four a
  // step, up to `max` records, while the block holds what a step looks at.
  __attribute__((target("avx2"))) static std::size_t many(const char*& p, const char* end, std::int32_t* out,
                                                          std::size_t max, bool& other_width) {
    std::size_t count = 0;
    const char* q = p;
    // As many steps of eight as both `out` and the block have room for, so
    // that one counter bounds the loop.
    const std::ptrdiff_t ahead = end - q - eight_frames_loaded;
    std::size_t steps = ahead < 0 ? 0 : static_cast<std::size_t>(ahead / (2 * four_frames_read)) + 1;
    steps = std::min(steps, max / 8);
    const __m256i ones = _mm256_set1_epi8(-1);
    for (; steps > 0; --steps) {
      __m256i first = four_frames(q);
      __m256i second = four_frames(q + four_frames_read);
      if (!_mm256_testc_si256(_mm256_and_si256(frame_lanes(first), frame_lanes(second)), ones)) break;
      // Summing the parts pairwise leaves records 0 1 4 5 | 2 3 6 7.
      __m256i values = _mm256_hadd_epi32(four_values(first), four_values(second));
      values = _mm256_permute4x64_epi64(values, _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count), values);
      count += 8;
      q += 2 * four_frames_read;
    }
    // Four a step, and where a record of another width stands among the four,
    // the whole frames before it: on lists of mixed widths no try is wasted.
    while (max - count >= 4 && end - q >= four_frames_loaded) {
      __m256i digits = four_frames(q);
      unsigned whole = whole_frames(digits);
      __m256i parts = four_values(digits);
      __m256i values = _mm256_permute4x64_epi64(_mm256_hadd_epi32(parts, parts), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count), _mm256_castsi256_si128(values));
      if (whole == 0xFFFFFFFFu) {
        count += 4;
        q += four_frames_read;
        continue;
      }
      // The lanes of each record's frame, in order.
      constexpr unsigned frame_of[4] = {0x000000FFu, 0x00007F80u, 0x00FF0000u, 0x7F800000u};
      int leading = 0;
      while (leading < 4 && (whole & frame_of[leading]) == frame_of[leading]) ++leading;
      count += static_cast<std::size_t>(leading);
      q += leading * five_digit_record;
      other_width = true;
      break;
    }
    p = q;
    return count;
  }
};

}  // namespace

__attribute__((target("avx2"))) std::size_t read_samples_avx2(BlockReader& reader, std::int32_t* out, std::size_t max,
                                                              Scan& last) {
  return fast::read_samples_with<Avx2>(reader, out, max, last);
}

namespace {

// The samples p[0 … 4) in the low half, p[8 … 12) in the high one.
__attribute__((target("avx2"))) inline __m256i halves(const std::int32_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
}

struct Avx2Records {
  static constexpr std::size_t step = 16;

  // fast::five_digit_words() on each half of the registers: samples 0 … 7 in
  // the low halves, 8 … 15 in the high ones, since the packing and the
  // interleaving work half by half.
  __attribute__((target("avx2"))) static bool many(const std::int32_t* samples, char*& p) {
    const __m256i first = halves(samples);
    const __m256i second = halves(samples + 4);
    const __m256i shift = _mm256_set1_epi32(10000);
    const __m256i width = _mm256_set1_epi32(90000 - 1);
    // Unsigned: a sample less 10000 is at most 89999 exactly when the larger
    // of the two is that bound.
    const __m256i within =
        _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(_mm256_sub_epi32(first, shift), width), width),
                         _mm256_cmpeq_epi32(_mm256_max_epu32(_mm256_sub_epi32(second, shift), width), width));
    if (static_cast<unsigned>(_mm256_movemask_epi8(within)) != 0xFFFFFFFFu) return false;
    sixteen_records(first, second, p);
    return true;
  }

  // The records of the sixteen five-digit samples in `first` and `second`
  // (0 … 3 and 8 … 11, then 4 … 7 and 12 … 15), stored from `p` two records
  // a store, two bytes beyond the last; `p` moves past them.
  __attribute__((target("avx2"))) static void sixteen_records(__m256i first, __m256i second, char*& p) {
    const __m256i quarters = _mm256_packs_epi32(_mm256_srli_epi32(first, 2), _mm256_srli_epi32(second, 2));
    // The low sixteen bits of each sample, which the unsigned packing keeps
    // whole.
    const __m256i low_bits = _mm256_set1_epi32(0xFFFF);
    const __m256i low = _mm256_packus_epi32(_mm256_and_si256(first, low_bits), _mm256_and_si256(second, low_bits));
    // The multipliers are hidden from the compiler, which would otherwise
    // make each multiplication by them three to five shifts and adds.
    __m256i ten = _mm256_set1_epi16(10);
    __m256i hundred = _mm256_set1_epi16(100);
    asm("" : "+x"(ten), "+x"(hundred));
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(quarters, _mm256_set1_epi16(20972)), 3);
    const __m256i last_two = _mm256_sub_epi16(low, _mm256_mullo_epi16(hundreds, hundred));
    const __m256i tens_of_hundreds = _mm256_mulhi_epu16(hundreds, tenth);
    const __m256i first_digit = _mm256_mulhi_epu16(tens_of_hundreds, tenth);
    const __m256i second_digit = _mm256_sub_epi16(tens_of_hundreds, _mm256_mullo_epi16(first_digit, ten));
    const __m256i third_digit = _mm256_sub_epi16(hundreds, _mm256_mullo_epi16(tens_of_hundreds, ten));
    const __m256i fourth_digit = _mm256_mulhi_epu16(last_two, tenth);
    const __m256i fifth_digit = _mm256_sub_epi16(last_two, _mm256_mullo_epi16(fourth_digit, ten));
    const __m256i bytes_0_1 =
        _mm256_add_epi16(_mm256_or_si256(first_digit, _mm256_slli_epi16(second_digit, 8)), _mm256_set1_epi16(0x3030));
    const __m256i bytes_2_3 =
        _mm256_add_epi16(_mm256_or_si256(third_digit, _mm256_slli_epi16(fourth_digit, 8)), _mm256_set1_epi16(0x3030));
    const __m256i bytes_4_5 = _mm256_add_epi16(fifth_digit, _mm256_set1_epi16(0x2030));
    const __m256i bytes_6_7 = _mm256_set1_epi16('\n');
    const __m256i low_0_3 = _mm256_unpacklo_epi16(bytes_0_1, bytes_2_3);
    const __m256i low_4_7 = _mm256_unpackhi_epi16(bytes_0_1, bytes_2_3);
    const __m256i high_0_3 = _mm256_unpacklo_epi16(bytes_4_5, bytes_6_7);
    const __m256i high_4_7 = _mm256_unpackhi_epi16(bytes_4_5, bytes_6_7);
    // Each half's two records of seven bytes side by side.
    const __m256i together = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, -1, -1, 0, 1, 2, 3, 4, 5,
                                              6, 8, 9, 10, 11, 12, 13, 14, -1, -1);
    const __m256i pairs[4] = {_mm256_shuffle_epi8(_mm256_unpacklo_epi32(low_0_3, high_0_3), together),
                              _mm256_shuffle_epi8(_mm256_unpackhi_epi32(low_0_3, high_0_3), together),
                              _mm256_shuffle_epi8(_mm256_unpacklo_epi32(low_4_7, high_4_7), together),
                              _mm256_shuffle_epi8(_mm256_unpackhi_epi32(low_4_7, high_4_7), together)};
    constexpr std::ptrdiff_t two = 2 * fast::five_digit_record;
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k * two), _mm256_castsi256_si128(pairs[k]));
    }
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + (4 + k) * two), _mm256_extracti128_si256(pairs[k], 1));
    }
    p += step * fast::five_digit_record;
  }
};

// Four samples of a run, drawn as draw_run_avx2() draws them: sample_at()
// restated in the rule's operations and order.
template <bool subtract>
__attribute__((target("avx2"))) inline __m128i four_samples(const double* e, __m256d bases, __m256d halves) {
  const __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(e), halves)));
  return _mm256_cvttpd_epi32(subtract ? _mm256_sub_pd(bases, v) : _mm256_add_pd(bases, v));
}

// Sixteen samples of a run a step, drawn four at a time and formatted as
// Avx2Records formats them.
struct Avx2Drawn {
  static constexpr std::size_t step = 16;
  static constexpr std::ptrdiff_t overrun = 2;
  struct Lanes {
    __m256d bases;
    __m256d halves;
  };
  __attribute__((target("avx2"))) static Lanes lanes(double base, float half) {
    return {_mm256_set1_pd(base), _mm256_set1_pd(static_cast<double>(half))};
  }
  template <bool subtract>
  __attribute__((target("avx2"))) static void draw(const double* e, const Lanes& lanes, char*& p) {
    const __m128i s0 = four_samples<subtract>(e, lanes.bases, lanes.halves);
    const __m128i s1 = four_samples<subtract>(e + 4, lanes.bases, lanes.halves);
    const __m128i s2 = four_samples<subtract>(e + 8, lanes.bases, lanes.halves);
    const __m128i s3 = four_samples<subtract>(e + 12, lanes.bases, lanes.halves);
    Avx2Records::sixteen_records(_mm256_set_m128i(s2, s0), _mm256_set_m128i(s3, s1), p);
  }
};

}  // namespace

__attribute__((target("avx2"))) void write_records_avx2(BlockWriter& out, const std::int32_t* samples,
                                                        std::size_t count) {
  fast::write_records_with<Avx2Records>(out, samples, count);
}

__attribute__((target("avx2"))) void draw_records_avx2(BlockWriter& out, const double* e, std::size_t count,
                                                       double base, float half, bool subtract) {
  fast::draw_records_with<Avx2Drawn, draw_run_avx2, write_records_avx2>(out, e, count, base, half, subtract);
}

}  // namespace rules
