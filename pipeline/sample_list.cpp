#include "pipeline/sample_list.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pipeline/cpu.h"

namespace pipeline {
namespace {

// The five-digit frame: the " \n" that ends one record and the whole of the
// next when it holds five digits, eight bytes in all. Samples from 10000 to
// 99999, which audio near the zero line always is, have such records.
constexpr std::ptrdiff_t five_digit_frame = sizeof(std::uint64_t);
constexpr std::ptrdiff_t five_digit_record = 7;

// Whether the eight bytes of `w` are a five-digit frame.
bool is_five_digit_frame(std::uint64_t w) {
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
std::int32_t five_digit_value(std::uint64_t w) {
  // The five digits moved to the top bytes, zeros below them.
  std::uint64_t digits = ((w << 8) & 0xFFFFFFFFFF000000u) - 0x3030303030000000u;
  return static_cast<std::int32_t>(word::eight_digit_value(digits));
}

#if defined(__SSE2__)
// Two five-digit frames side by side: the sixteen bytes from `p` hold the
// " \n" ending one record, two five-digit records and the space of the
// second, fourteen bytes read and one looked at beyond them.
constexpr std::ptrdiff_t two_frames_read = 2 * five_digit_record;
constexpr std::ptrdiff_t two_frames_loaded = 16;
static_assert(two_frames_loaded >= two_frames_read + 1);

// Whether the sixteen bytes at `p` are two five-digit frames; if so, their
// samples go to out[0] and out[1]. The same test and values as
// is_five_digit_frame() and five_digit_value() on p and p + 7, for both at
// once: the bytes less '0' are raised to 9 in the digit lanes, so that one
// compare finds digit lanes still 9 and frame lanes exactly ' ' or '\n' less
// '0'; then each record's digits are weighted by 10000 … 1 in one
// multiply-add.
bool two_five_digit_frames(const char* p, std::int32_t* out) {
  constexpr char space = ' ' - '0';
  constexpr char line_feed = '\n' - '0';
  constexpr int frame_lanes = 0x7FFF;  // all but the byte beyond the second record
  const __m128i floor = _mm_setr_epi8(0, 0, 9, 9, 9, 9, 9, 0, 0, 9, 9, 9, 9, 9, 0, 0);
  const __m128i expected = _mm_setr_epi8(space, line_feed, 9, 9, 9, 9, 9, space, line_feed, 9, 9, 9, 9, 9, space, 0);
  const __m128i digits =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  int whole = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(digits, floor), expected));
  if ((whole & frame_lanes) != frame_lanes) return false;

  const __m128i zero = _mm_setzero_si128();
  const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi8(digits, zero),
                                       _mm_setr_epi16(0, 0, 10000, 1000, 100, 10, 1, 0));
  const __m128i second = _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero),
                                        _mm_setr_epi16(0, 10000, 1000, 100, 10, 1, 0, 0));
  // [a0 + a2, a1 + a3, b0 + b2, b1 + b3], then each pair summed.
  __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 1, 2, 0)));
  return true;
}
#endif

#if defined(__x86_64__)
// Four five-digit frames at once, two in each half of a 256-bit register,
// and eight a step: the same test and values as is_five_digit_frame() and
// five_digit_value(). Built for AVX2 alone and chosen at run time, so the
// programs still run on any x86-64.
constexpr std::ptrdiff_t four_frames_read = 2 * two_frames_read;
constexpr std::ptrdiff_t four_frames_loaded = two_frames_read + two_frames_loaded;
constexpr std::ptrdiff_t eight_frames_loaded = four_frames_read + four_frames_loaded;

// The bytes of four frames from `p`, less '0': digits become 0 … 9.
__attribute__((target("avx2"))) inline __m256i four_frames(const char* p) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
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
  const __m256i floor = _mm256_setr_epi8(0, 0, 9, 9, 9, 9, 9, 0, 0, 9, 9, 9, 9, 9, 0, any,
                                         0, 0, 9, 9, 9, 9, 9, 0, 0, 9, 9, 9, 9, 9, 0, any);
  const __m256i expected = _mm256_setr_epi8(space, line_feed, 9, 9, 9, 9, 9, space, line_feed, 9, 9, 9, 9, 9, space, any,
                                            space, line_feed, 9, 9, 9, 9, 9, space, line_feed, 9, 9, 9, 9, 9, space, any);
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
  const __m256i pairs = _mm256_maddubs_epi16(
      digits, _mm256_setr_epi8(0, 0, 10, 1, 10, 1, 1, 0, 0, 1, 10, 1, 10, 1, 0, 0,
                               0, 0, 10, 1, 10, 1, 1, 0, 0, 1, 10, 1, 10, 1, 0, 0));
  return _mm256_madd_epi16(pairs,
                           _mm256_setr_epi16(0, 1000, 10, 1, 10000, 100, 1, 0, 0, 1000, 10, 1, 10000, 100, 1, 0));
}

// Reads five-digit records from `p` into out[0 …], eight and then four a
// step, up to `max` records, while the block holds what a step looks at;
// returns how many it read and leaves `p` after them. `other_width` tells
// whether it stopped at a record of another width.
__attribute__((target("avx2"))) std::size_t read_many_at_a_time(const char*& p, const char* end,
                                                                std::int32_t* out, std::size_t max,
                                                                bool& other_width) {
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
#endif

// The reading, compiled twice: for every x86-64, and with the AVX2 paths for
// processors that have them, so that those paths inline into the loop.
template <bool avx2>
[[gnu::always_inline]] inline std::size_t read_samples_with(Reader& reader, std::int32_t* out, std::size_t max,
                                                            Scan& last) {
  // The loop works on a local cursor while the block holds what a fast path
  // looks at, and leaves block ends and long numbers to the careful path.
  // Checking a five-digit frame whole lets the cursor step by seven without
  // waiting for the digits to be examined. Measured with bench/list_bench
  // (BM_ReadSamples/0): 9 ns a record with the frame check, 21 to 23 ns
  // without it.
  const char* p = reader.cursor();
  std::size_t count = 0;
  while (count < max) {
    const char* end = reader.block_end();
    // Set when a record of another width is next, for the general path.
    bool other_width = false;
#if defined(__x86_64__)
    // Eight records a step where the processor has AVX2. The combiner then
    // takes 3 instructions a list value here (callgrind), against 9 two at
    // a time with SSE2.
    if constexpr (avx2) count += read_many_at_a_time(p, end, out + count, max - count, other_width);
#endif
#if defined(__SSE2__)
    // Two records a step where sixteen bytes are there to look at. Measured
    // with bench/list_bench (BM_ReadSamples/0): 4 to 4.5 ns a record, against
    // 9 ns one frame at a time.
    if constexpr (!avx2) {
      while (max - count >= 4 && end - p >= two_frames_read + two_frames_loaded &&
             two_five_digit_frames(p, out + count) && two_five_digit_frames(p + two_frames_read, out + count + 2)) {
        count += 4;
        p += 2 * two_frames_read;
      }
    }
    while (!other_width && max - count >= 2 && end - p >= two_frames_loaded && two_five_digit_frames(p, out + count)) {
      count += 2;
      p += two_frames_read;
    }
#endif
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
    last = next_number_careful(reader, out[count]);
    p = reader.cursor();
    if (last != Scan::number) return count;
    ++count;
  }
  reader.advance_to(p);
  return count;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t read_samples_avx2(Reader& reader, std::int32_t* out, std::size_t max,
                                                              Scan& last) {
  return read_samples_with<true>(reader, out, max, last);
}
#endif

}  // namespace

std::size_t read_samples(Reader& reader, std::int32_t* out, std::size_t max, Scan& last) {
#if defined(__x86_64__)
  if (use_avx2) return read_samples_avx2(reader, out, max, last);
#endif
  return read_samples_with<false>(reader, out, max, last);
}

namespace {

// The record of each sample from 10000 to 99999, its five digits, a space
// and a line feed, in the low seven bytes of a word, so that a record costs
// one load and one store, or half a store with AVX2. Measured with
// bench/list_bench (BM_WriteRecords/0): about 1 ns a record on either path,
// against 22 to 26 ns with std::to_chars for every record. The
// compiler builds the table into the program's read-only data: nothing is
// filled at the start, and only the pages that the samples use are ever
// read in. It is indexed by the sample itself, so its first 10000 words are
// never used.
struct FiveDigitRecords {
  static constexpr std::uint32_t first = 10000;
  static constexpr std::uint32_t end = 100000;

  // The sample less `first` as an unsigned number: below `end - first`
  // exactly for the samples that have a five-digit record.
  static constexpr std::uint32_t offset(std::int32_t sample) { return static_cast<std::uint32_t>(sample) - first; }
  // Whether `sample` has a five-digit record.
  static constexpr bool holds(std::int32_t sample) { return offset(sample) < end - first; }
  // The record of a sample that holds() takes.
  constexpr std::uint64_t operator[](std::int32_t sample) const {
    return records[static_cast<std::uint32_t>(sample)];
  }

  std::array<std::uint64_t, end> records;
};

constexpr FiveDigitRecords five_digit_records = [] {
  constexpr std::uint64_t frame = std::uint64_t{' '} << 40 | std::uint64_t{'\n'} << 48;
  FiveDigitRecords table{};
  for (std::uint32_t sample = FiveDigitRecords::first; sample < FiveDigitRecords::end; ++sample) {
    std::uint64_t record = frame;
    std::uint32_t value = sample;
    for (int digit = 4; digit >= 0; --digit, value /= 10) record |= std::uint64_t{'0' + value % 10} << (8 * digit);
    table.records[sample] = record;
  }
  return table;
}();

// Whether every sample of samples[0 … count) is five digits wide: one pass
// of unsigned maxima, which the compiler turns into vector code, eight
// samples a step with AVX2.
[[gnu::always_inline]] inline bool all_five_digits(const std::int32_t* samples, std::size_t count) {
  std::uint32_t widest = 0;
  for (std::size_t i = 0; i < count; ++i) widest = std::max(widest, FiveDigitRecords::offset(samples[i]));
  return widest < FiveDigitRecords::end - FiveDigitRecords::first;
}

#if defined(__x86_64__)
// The records of four five-digit samples, two to a 16-byte store: each pair
// of words loaded side by side and squeezed to fourteen bytes, so that half
// as many stores go out as one record a store. Writes 30 bytes at `p`, of
// which the first 28 are the records; returns the end of those.
__attribute__((target("avx2"))) inline char* four_five_digit_records(const std::int32_t* samples, char* p) {
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, -1, -1);
  auto pair = [](std::int32_t a, std::int32_t b) {
    const std::uint64_t* records = five_digit_records.records.data();
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(records + a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(records + b)));
  };
  std::int32_t s0 = samples[0], s1 = samples[1], s2 = samples[2], s3 = samples[3];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(pair(s0, s1), squeeze));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * five_digit_record), _mm_shuffle_epi8(pair(s2, s3), squeeze));
  return p + 4 * five_digit_record;
}
#endif

// The records of four five-digit samples, one word a store, in order so
// that each overwrites the eighth byte of the one before.
inline char* four_five_digit_records_by_words(const std::int32_t* samples, char* p) {
  std::uint64_t records[4] = {five_digit_records[samples[0]], five_digit_records[samples[1]],
                              five_digit_records[samples[2]], five_digit_records[samples[3]]};
  for (std::uint64_t record : records) {
    std::memcpy(p, &record, sizeof record);
    p += five_digit_record;
  }
  return p;
}

// The writing, compiled twice as the reading is.
template <bool avx2>
[[gnu::always_inline]] inline void write_records_with(Writer& out, const std::int32_t* samples, std::size_t count) {
  // A five-digit record is stored as a whole word, whose eighth byte the next
  // record overwrites; so is any record the room for the longest one.
  static_assert(longest_record >= sizeof(std::uint64_t));
  auto four = [](const std::int32_t* four_samples, char* p) {
#if defined(__x86_64__)
    if constexpr (avx2) return four_five_digit_records(four_samples, p);
#endif
    return four_five_digit_records_by_words(four_samples, p);
  };
  std::size_t done = 0;
  while (done < count) {
    char* p = out.room(longest_record);
    char* end = out.block_end();
    // As many records as surely fit are formatted without looking at the
    // room again.
    std::size_t fit = static_cast<std::size_t>(end - p) / longest_record;
    const std::int32_t* s = samples + done;
    const std::size_t n = std::min(fit, count - done);
    std::size_t i = 0;
    // With AVX2, where every sample is five digits wide, as audio near the
    // zero line is, one vector pass finds that out and the next takes the
    // records straight from the table: 5.2 instructions a record in the
    // curve builder (callgrind), against 7.8 checking four at a time.
    // Otherwise, and without AVX2, whose vector code has no unsigned
    // maximum, four a step while they last.
    bool all = false;
    if constexpr (avx2) all = all_five_digits(s, n);
    if (all) {
      for (; i + 4 <= n; i += 4) p = four(s + i, p);
    } else {
      for (; i + 4 <= n && all_five_digits(s + i, 4); i += 4) p = four(s + i, p);
    }
    for (; i < n; ++i) {
      if (FiveDigitRecords::holds(s[i])) {
        std::uint64_t record = five_digit_records[s[i]];
        std::memcpy(p, &record, sizeof record);
        p += five_digit_record;
      } else {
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

#if defined(__x86_64__)
__attribute__((target("avx2"))) void write_records_avx2(Writer& out, const std::int32_t* samples,
                                                        std::size_t count) {
  write_records_with<true>(out, samples, count);
}
#endif

}  // namespace

void write_records(Writer& out, const std::int32_t* samples, std::size_t count) {
#if defined(__x86_64__)
  if (use_avx2) return write_records_avx2(out, samples, count);
#endif
  write_records_with<false>(out, samples, count);
}

}  // namespace pipeline
