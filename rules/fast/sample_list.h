// The fast paths of the sample lists (sample_list.cpp states the rules),
// shared by the paths of processors with and without AVX2
// (sample_list_sse2.cpp, sample_list_avx2.cpp). Reading: a record read a word
// at a time rather than a byte at a time, and five-digit records (the
// samples 10000 … 99999, which audio near the zero line always is) checked
// and read whole, two at a time with SSE2, which every x86-64 has. What they
// cannot take at once, and every block end, they leave to the plain reading
// (next_number()).
//
// bench/list_bench shows the gain: on five-digit records BM_ReadSamples/0/0
// against BM_ReadSamplesPlain/0, on mixed widths BM_ReadSamples/1/0 against
// BM_ReadSamplesPlain/1.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "rules/blocks.h"
#include "rules/sample_list.h"
#include "rules/text_numbers.h"
#include "rules/transition.h"

namespace rules {

// read_samples_plain() on the paths of every x86-64 processor and of those
// with AVX2 (the kernel read_samples of Path::sse2 and Path::avx2).
std::size_t read_samples_sse2(BlockReader& reader, std::int32_t* out, std::size_t max, Scan& last);
std::size_t read_samples_avx2(BlockReader& reader, std::int32_t* out, std::size_t max, Scan& last);
// write_records_plain() on the paths of every x86-64 processor and of those
// with AVX2 (the kernel write_records of Path::sse2 and Path::avx2).
void write_records_sse2(BlockWriter& out, const std::int32_t* samples, std::size_t count);
void write_records_avx2(BlockWriter& out, const std::int32_t* samples, std::size_t count);
// draw_records_plain() on the paths of every x86-64 processor and of those
// with AVX2 (the kernel draw_records of Path::sse2 and Path::avx2).
void draw_records_sse2(BlockWriter& out, const double* e, std::size_t count, double base, float half, bool subtract);
void draw_records_avx2(BlockWriter& out, const double* e, std::size_t count, double base, float half, bool subtract);
// write_run_plain() on every x86-64 processor (the kernel write_run of
// Path::sse2 and Path::avx2).
void write_run_sse2(BlockWriter& out, std::int32_t sample, std::size_t count);

namespace fast {

// The word-at-a-time reading loads eight bytes into an integer and expects
// the first of them in its lowest byte.
static_assert(std::endian::native == std::endian::little);

inline constexpr std::uint64_t zeros = 0x3030303030303030u;  // '0' in every byte

// How many of the 8 bytes of `w`, from the first, are digits.
inline int leading_digits(std::uint64_t w) {
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0u;
  // A digit is 0x30 … 0x39: its high nibble is 3 before and after adding 6.
  // A carry out of a byte only disturbs bytes after it, never the first
  // non-digit.
  std::uint64_t non_digits = ((w & high_nibbles) ^ zeros) | (((w + 0x0606060606060606u) & high_nibbles) ^ zeros);
  return non_digits == 0 ? 8 : std::countr_zero(non_digits) / 8;
}

// The value of eight digit values (0 … 9), one a byte, the first in the
// lowest byte.
inline std::uint32_t eight_digit_value(std::uint64_t digits) {
  // Pairs of digits, then pairs of pairs, combined by multiplication.
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t mask = 0x000000FF000000FFu;
  constexpr std::uint64_t mul1 = 100 + (1000000ull << 32);
  constexpr std::uint64_t mul2 = 1 + (10000ull << 32);
  return static_cast<std::uint32_t>((((digits & mask) * mul1) + (((digits >> 16) & mask) * mul2)) >> 32);
}

// The value of the first `count` (1 … 7) bytes of `w`, all digits.
inline std::uint32_t digits_value(std::uint64_t w, int count) {
  // Shift the digits to the top and fill below them with '0's, making an
  // eight-digit number.
  w = (w << (8 * (8 - count))) | (zeros >> (8 * count));
  return eight_digit_value(w - zeros);
}

// The bytes scan_short_number() may look at: a sign and one word.
inline constexpr std::ptrdiff_t short_number_reach = 1 + sizeof(std::uint64_t);

// The number of one to seven digits, with an optional sign, that starts at
// `p`, read in one word; returns the byte after its last digit, or nullptr
// when the number is longer or is not one, for the plain reading to decide.
// A number of at most seven digits cannot overflow, and the byte after it
// lies within the word, so the number surely ends there. Requires
// short_number_reach bytes from `p`.
inline const char* scan_short_number(const char* p, std::int32_t& value) {
  bool negative = *p == '-';
  const char* q = p + (negative || *p == '+');
  std::uint64_t w;
  std::memcpy(&w, q, sizeof w);
  int digits = leading_digits(w);
  if (digits == 0 || digits == 8) return nullptr;
  auto magnitude = static_cast<std::int32_t>(digits_value(w, digits));
  value = negative ? -magnitude : magnitude;
  return q + digits;
}

// The five-digit frame: the " \n" that ends one record and the whole of the
// next when it holds five digits, eight bytes in all.
inline constexpr std::ptrdiff_t five_digit_frame = sizeof(std::uint64_t);
inline constexpr std::ptrdiff_t five_digit_record = 7;

// Whether the eight bytes of `w` are a five-digit frame.
inline bool is_five_digit_frame(std::uint64_t w) {
  // Whole bytes for the frame, high nibbles for the digits; adding 6 to a
  // digit keeps its high nibble 3 and pushes 0x3A … 0x3F out of it, with no
  // carry out of any byte whose high nibble is 3.
  constexpr std::uint64_t frame_mask = 0xFFF0F0F0F0F0FFFFu;
  constexpr std::uint64_t frame = 0x2030303030300A20u;
  constexpr std::uint64_t digit_nibbles = 0x00F0F0F0F0F00000u;
  constexpr std::uint64_t threes = 0x0030303030300000u;
  constexpr std::uint64_t sixes = 0x0006060606060000u;
  return (((w & frame_mask) ^ frame) | (((w + sixes) & digit_nibbles) ^ threes)) == 0;
}

// The sample of a five-digit frame.
inline std::int32_t five_digit_value(std::uint64_t w) {
  // The five digits moved to the top bytes, zeros below them.
  std::uint64_t digits = ((w << 8) & 0xFFFFFFFFFF000000u) - 0x3030303030000000u;
  return static_cast<std::int32_t>(eight_digit_value(digits));
}

// Two five-digit frames side by side: the sixteen bytes from `p` hold the
// " \n" ending one record, two five-digit records and the space of the
// second, fourteen bytes read and one looked at beyond them.
inline constexpr std::ptrdiff_t two_frames_read = 2 * five_digit_record;
inline constexpr std::ptrdiff_t two_frames_loaded = 16;
static_assert(two_frames_loaded >= two_frames_read + 1);

// Whether the sixteen bytes at `p` are two five-digit frames; if so, their
// samples go to out[0] and out[1]. The same test and values as
// is_five_digit_frame() and five_digit_value() on p and p + 7, for both at
// once: the bytes less '0' are raised to 9 in the digit lanes, so that one
// compare finds digit lanes still 9 and frame lanes exactly ' ' or '\n' less
// '0'; then each record's digits are weighted by 10000 … 1 in one
// multiply-add. SSE2 is part of every x86-64.
inline bool two_five_digit_frames(const char* p, std::int32_t* out) {
  constexpr char space = ' ' - '0';
  constexpr char line_feed = '\n' - '0';
  constexpr int frame_lanes = 0x7FFF;  // all but the byte beyond the second record
  const __m128i floor = _mm_setr_epi8(0, 0, 9, 9, 9, 9, 9, 0, 0, 9, 9, 9, 9, 9, 0, 0);
  const __m128i expected = _mm_setr_epi8(space, line_feed, 9, 9, 9, 9, 9, space, line_feed, 9, 9, 9, 9, 9, space, 0);
  const __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  int whole = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(digits, floor), expected));
  if ((whole & frame_lanes) != frame_lanes) return false;

  const __m128i zero = _mm_setzero_si128();
  const __m128i first =
      _mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), _mm_setr_epi16(0, 0, 10000, 1000, 100, 10, 1, 0));
  const __m128i second =
      _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), _mm_setr_epi16(0, 10000, 1000, 100, 10, 1, 0, 0));
  // [a0 + a2, a1 + a3, b0 + b2, b1 + b3], then each pair summed.
  __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 1, 2, 0)));
  return true;
}

// The reading of a block, with the path's own way of taking many five-digit
// records at once first: Path::many(p, end, out, max, other_width) reads up
// to `max` of them from `p` into out[0 …] while the block holds what it looks
// at, leaves `p` after them and returns how many; `other_width` tells that it
// stopped at a record of another width. Compiled once a path, with its
// processor's instructions, so that everything inlines into one loop.
template <class Path>
[[gnu::always_inline]] inline std::size_t read_samples_with(BlockReader& reader, std::int32_t* out, std::size_t max,
                                                            Scan& last) {
  // The loop works on a local cursor while the block holds what a fast path
  // looks at, and leaves block ends and long numbers to the plain reading.
  // Checking a five-digit frame whole lets the cursor step by seven without
  // waiting for the digits to be examined.
  const char* p = reader.cursor();
  std::size_t count = 0;
  while (count < max) {
    const char* end = reader.block_end();
    bool other_width = false;
    count += Path::many(p, end, out + count, max - count, other_width);
    while (!other_width && max - count >= 2 && end - p >= two_frames_loaded && two_five_digit_frames(p, out + count)) {
      count += 2;
      p += two_frames_read;
    }
    while (!other_width && count < max && end - p >= five_digit_frame) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (!is_five_digit_frame(w)) break;
      out[count++] = five_digit_value(w);
      p += five_digit_record;
    }
    if (count == max) break;
    while (p < end && is_blank(*p)) ++p;
    if (end - p >= short_number_reach) {
      if (const char* after = scan_short_number(p, out[count])) {
        ++count;
        p = after;
        continue;
      }
    }
    reader.advance_to(p);
    last = next_number(reader, out[count]);
    p = reader.cursor();
    if (last != Scan::number) return count;
    ++count;
  }
  reader.advance_to(p);
  return count;
}

// ---- Writing ----
//
// A five-digit sample v becomes its record's digits in sixteen-bit lanes,
// eight samples a register, by multiplications in place of divisions: v / 4
// fits a lane, and (v / 4) / 25 is v / 100, which a multiply-high by
// 2^19 / 25 rounded up, shifted down by 3, gives exactly for every v / 4
// below 25000; each division by 10 that follows is a multiply-high by 2^16 /
// 10 rounded up, exact below 16384. The remainders come from the low sixteen
// bits of v, since each is below 2^16.

// Whether every sample of the eight in `first` and `second` is from 10000
// to 99999: each less 10000, moved by 2^31, compared as signed numbers, is an
// unsigned comparison with 90000.
inline bool all_five_digits(__m128i first, __m128i second) {
  const __m128i shift = _mm_set1_epi32(INT32_MIN + 10000);
  const __m128i bound = _mm_set1_epi32(INT32_MIN + 90000);
  const __m128i inside = _mm_and_si128(_mm_cmplt_epi32(_mm_sub_epi32(first, shift), bound),
                                       _mm_cmplt_epi32(_mm_sub_epi32(second, shift), bound));
  return _mm_movemask_epi8(inside) == 0xFFFF;
}

// The four words of the records of the eight five-digit samples in `first`
// and `second`, two records a register, each record in the low seven bytes of
// its half: its five digits, a space and a line feed.
inline void five_digit_words(__m128i first, __m128i second, __m128i words[4]) {
  // The samples are below 2^17, so neither packing saturates.
  const __m128i quarters = _mm_packs_epi32(_mm_srli_epi32(first, 2), _mm_srli_epi32(second, 2));
  const __m128i low =
      _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(first, 16), 16), _mm_srai_epi32(_mm_slli_epi32(second, 16), 16));
  const __m128i ten = _mm_set1_epi16(10);
  const __m128i tenth = _mm_set1_epi16(6554);
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(quarters, _mm_set1_epi16(20972)), 3);
  const __m128i last_two = _mm_sub_epi16(low, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
  const __m128i tens_of_hundreds = _mm_mulhi_epu16(hundreds, tenth);
  const __m128i first_digit = _mm_mulhi_epu16(tens_of_hundreds, tenth);
  const __m128i second_digit = _mm_sub_epi16(tens_of_hundreds, _mm_mullo_epi16(first_digit, ten));
  const __m128i third_digit = _mm_sub_epi16(hundreds, _mm_mullo_epi16(tens_of_hundreds, ten));
  const __m128i fourth_digit = _mm_mulhi_epu16(last_two, tenth);
  const __m128i fifth_digit = _mm_sub_epi16(last_two, _mm_mullo_epi16(fourth_digit, ten));
  // Two bytes of the record a lane, with the '0's, the space and the line
  // feed added.
  const __m128i bytes_0_1 =
      _mm_add_epi16(_mm_or_si128(first_digit, _mm_slli_epi16(second_digit, 8)), _mm_set1_epi16(0x3030));
  const __m128i bytes_2_3 =
      _mm_add_epi16(_mm_or_si128(third_digit, _mm_slli_epi16(fourth_digit, 8)), _mm_set1_epi16(0x3030));
  const __m128i bytes_4_5 = _mm_add_epi16(fifth_digit, _mm_set1_epi16(0x2030));
  const __m128i bytes_6_7 = _mm_set1_epi16('\n');
  const __m128i low_0_3 = _mm_unpacklo_epi16(bytes_0_1, bytes_2_3);
  const __m128i low_4_7 = _mm_unpackhi_epi16(bytes_0_1, bytes_2_3);
  const __m128i high_0_3 = _mm_unpacklo_epi16(bytes_4_5, bytes_6_7);
  const __m128i high_4_7 = _mm_unpackhi_epi16(bytes_4_5, bytes_6_7);
  words[0] = _mm_unpacklo_epi32(low_0_3, high_0_3);
  words[1] = _mm_unpackhi_epi32(low_0_3, high_0_3);
  words[2] = _mm_unpacklo_epi32(low_4_7, high_4_7);
  words[3] = _mm_unpackhi_epi32(low_4_7, high_4_7);
}

// The writing of records, with the path's own way of formatting many
// five-digit records at once: Records::many(samples, p) formats the
// Records::step samples from `samples` at `p` and moves `p` past them when
// all are five digits wide, and otherwise returns false and writes nothing.
// A record needs at most longest_record bytes and many() stores at most 16
// bytes from a record's start, within the room of step records.
template <class Records>
[[gnu::always_inline]] inline void write_records_with(BlockWriter& out, const std::int32_t* samples,
                                                      std::size_t count) {
  static_assert(Records::step * longest_record >= Records::step * five_digit_record + 16);
  std::size_t done = 0;
  while (done < count) {
    char* p = out.room(longest_record);
    char* end = out.block_end();
    // As many records as surely fit are formatted without looking at the
    // room again.
    const std::size_t fit = static_cast<std::size_t>(end - p) / longest_record;
    const std::int32_t* s = samples + done;
    const std::size_t n = std::min(fit, count - done);
    std::size_t i = 0;
    while (i < n) {
      if (n - i >= Records::step && Records::many(s + i, p)) {
        i += Records::step;
        continue;
      }
      // A step that is not all five digits, or the last few records.
      const std::size_t last = std::min(n, i + Records::step);
      for (; i < last; ++i) {
        p = std::to_chars(p, end, s[i]).ptr;
        p[0] = ' ';
        p[1] = '\n';
        p += 2;
      }
    }
    out.commit(p);
    done += n;
  }
}

// ---- Drawing records ----
//
// A run of a transition's samples drawn straight as records: the samples of
// a step are drawn in registers and formatted there, never stored as
// numbers. Every sample of a run lies between base - |half| and
// base + |half| (draw_run_plain()), so one look at the run's ends tells
// whether all its records are five digits wide.

// Whether every sample of a run from `base` with `half` is from 10000 to
// 99999. base and half are sums of halves below 2^33, so base - |half| and
// base + |half| are exact, and a sample's sum, rounded, lies between them.
inline bool five_digit_run(double base, float half) {
  const double reach = std::fabs(static_cast<double>(half));
  return base - reach >= 10000.0 && base + reach < 100000.0;
}

// The records of a run of five-digit samples, with the path's own way of
// drawing and formatting a step of them: Drawn::draw<subtract>(e, lanes, p)
// formats the records of the Drawn::step samples drawn from e[0 … step) at
// `p`, storing at most Drawn::overrun bytes beyond them, and moves `p` past
// them; Drawn::lanes(base, half) holds what every step of the run shares.
template <class Drawn, bool subtract>
[[gnu::always_inline]] inline void draw_five_digit_records(BlockWriter& out, const double* e, std::size_t count,
                                                           double base, float half) {
  constexpr std::size_t step = Drawn::step;
  constexpr std::ptrdiff_t step_room = static_cast<std::ptrdiff_t>(step) * five_digit_record + Drawn::overrun;
  const auto lanes = Drawn::lanes(base, half);
  std::size_t done = 0;
  while (done < count) {
    char* p = out.room(longest_record);
    const std::ptrdiff_t space = out.block_end() - p;
    const double* run = e + done;
    if (space < step_room) {
      // The last bytes before the block's end, a record at a time.
      const std::size_t n = std::min(count - done, static_cast<std::size_t>(space / five_digit_record));
      for (std::size_t j = 0; j < n; ++j) {
        p = std::to_chars(p, p + five_digit_record, sample_at(run[j], base, half, subtract)).ptr;
        p[0] = ' ';
        p[1] = '\n';
        p += 2;
      }
      out.commit(p);
      done += n;
      continue;
    }
    // As many records as surely fit are drawn without looking at the room
    // again.
    const std::size_t n =
        std::min(count - done, static_cast<std::size_t>((space - Drawn::overrun) / five_digit_record));
    std::size_t i = 0;
    for (; n - i >= step; i += step) Drawn::template draw<subtract>(run + i, lanes, p);
    if (i < n) {
      if (n >= step) {
        // The last step over again, ending at the run's end: the records it
        // draws twice come out the same, byte for byte.
        p -= static_cast<std::ptrdiff_t>(step - (n - i)) * five_digit_record;
        Drawn::template draw<subtract>(run + n - step, lanes, p);
      } else {
        // Fewer than a step in all: drawn from a step of values padded with
        // one of the run's, of which only the run's own records are kept.
        double padded[step];
        std::fill(std::copy(run, run + n, padded), padded + step, run[0]);
        char* q = p;
        Drawn::template draw<subtract>(padded, lanes, q);
        p += static_cast<std::ptrdiff_t>(n) * five_digit_record;
      }
    }
    out.commit(p);
    done += n;
  }
}

// The kernel draw_records with a path's own steps (Drawn, as above) for runs
// of five-digit samples; other runs are drawn by `draw_run` and written by
// `write_records` a batch at a time.
template <class Drawn, DrawRun draw_run, WriteRecords write_records>
[[gnu::always_inline]] inline void draw_records_with(BlockWriter& out, const double* e, std::size_t count, double base,
                                                     float half, bool subtract) {
  if (!five_digit_run(base, half)) {
    constexpr std::size_t batch = 256;
    std::int32_t samples[batch];
    while (count > 0 && !out.failed()) {
      const std::size_t part = std::min(count, batch);
      draw_run(e, part, base, half, subtract, samples);
      write_records(out, samples, part);
      e += part;
      count -= part;
    }
    return;
  }
  if (subtract) {
    draw_five_digit_records<Drawn, true>(out, e, count, base, half);
  } else {
    draw_five_digit_records<Drawn, false>(out, e, count, base, half);
  }
}

}  // namespace fast
}  // namespace rules
