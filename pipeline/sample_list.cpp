#include "pipeline/sample_list.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// once: the bytes are checked against the frame and the digit range lane by
// lane, and each record's digits weighted by 10000 … 1 in one multiply-add.
bool two_five_digit_frames(const char* p, std::int32_t* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i frame = _mm_setr_epi8(' ', '\n', 0, 0, 0, 0, 0, ' ', '\n', 0, 0, 0, 0, 0, ' ', 0);
  constexpr int frame_lanes = 0x4183;  // bytes 0, 1, 7, 8 and 14
  constexpr int digit_lanes = 0x3E7C;  // bytes 2 … 6 and 9 … 13
  const __m128i digits = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i nine = _mm_set1_epi8(9);
  int in_frame = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, frame)) & frame_lanes;
  int are_digits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(digits, nine), nine)) & digit_lanes;
  if ((in_frame | are_digits) != (frame_lanes | digit_lanes)) return false;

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

}  // namespace

std::size_t read_samples(Reader& reader, std::int32_t* out, std::size_t max, Scan& last) {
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
#if defined(__SSE2__)
    // Two records a step where sixteen bytes are there to look at. Measured
    // with bench/list_bench (BM_ReadSamples/0): 4 to 4.5 ns a record, against
    // 9 ns one frame at a time.
    while (max - count >= 4 && end - p >= two_frames_read + two_frames_loaded &&
           two_five_digit_frames(p, out + count) && two_five_digit_frames(p + two_frames_read, out + count + 2)) {
      count += 4;
      p += 2 * two_frames_read;
    }
    while (max - count >= 2 && end - p >= two_frames_loaded && two_five_digit_frames(p, out + count)) {
      count += 2;
      p += two_frames_read;
    }
#endif
    while (count < max && end - p >= five_digit_frame) {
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

namespace {

// "00" "01" … "99".
constexpr auto digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The record of each sample from 10000 to 99999, its five digits, a space
// and a line feed, in the low seven bytes of a word, made the first time the
// sample is written. Audio samples stay near the zero line, so the few
// thousand in use stay in the cache and a record costs one load and one
// store. Measured with bench/list_bench (BM_WriteRecords/0): 4 to 5 ns a
// record, against 22 to 26 ns with std::to_chars for every record.
class FiveDigitRecords {
 public:
  static constexpr std::uint32_t first = 10000;
  static constexpr std::uint32_t count = 90000;

  std::uint64_t operator[](std::uint32_t offset) {
    std::uint64_t& record = records_[offset];
    if (record == 0) [[unlikely]] record = make(offset + first);
    return record;
  }

 private:
  static std::uint64_t make(std::uint32_t value) {
    char bytes[8] = {};
    std::uint32_t high = value / 100;
    bytes[0] = static_cast<char>('0' + high / 100);
    std::memcpy(bytes + 1, &digit_pairs[2 * (high % 100)], 2);
    std::memcpy(bytes + 3, &digit_pairs[2 * (value % 100)], 2);
    bytes[5] = ' ';
    bytes[6] = '\n';
    std::uint64_t record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
  }

  std::unique_ptr<std::uint64_t[]> records_ = std::make_unique<std::uint64_t[]>(count);
};

}  // namespace

void write_records(Writer& out, const std::int32_t* samples, std::size_t count) {
  // A five-digit record is stored as a whole word, whose eighth byte the next
  // record overwrites; so is any record the room for the longest one.
  static_assert(longest_record >= sizeof(std::uint64_t));
  static FiveDigitRecords five_digit_records;
  const std::int32_t* const last = samples + count;
  while (samples < last) {
    char* p = out.room(longest_record);
    char* end = out.block_end();
    // As many records as surely fit are formatted without looking at the
    // room again.
    std::size_t fit = static_cast<std::size_t>(end - p) / longest_record;
    const std::int32_t* stop = samples + std::min<std::size_t>(fit, static_cast<std::size_t>(last - samples));
    for (; samples < stop; ++samples) {
      std::int32_t sample = *samples;
      auto offset = static_cast<std::uint32_t>(sample) - FiveDigitRecords::first;
      if (offset < FiveDigitRecords::count) {
        std::uint64_t record = five_digit_records[offset];
        std::memcpy(p, &record, sizeof record);
        p += five_digit_record;
      } else {
        p = std::to_chars(p, end, sample).ptr;
        p[0] = ' ';
        p[1] = '\n';
        p += 2;
      }
    }
    out.commit(p);
  }
}

}  // namespace pipeline
