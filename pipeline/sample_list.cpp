#include "pipeline/sample_list.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>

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
    if (record == 0) record = make(offset + first);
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
  char* p = out.room(longest_record);
  char* end = out.block_end();
  for (std::size_t i = 0; i < count; ++i) {
    if (end - p < static_cast<std::ptrdiff_t>(longest_record)) {
      out.commit(p);
      p = out.room(longest_record);
    }
    std::int32_t sample = samples[i];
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

}  // namespace pipeline
