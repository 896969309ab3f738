// The sample lists on every x86-64 processor.
//
// Reading (the kernel read_samples of Path::sse2), faster than the plain
// reading byte by byte: the word-at-a-time reading of fast/sample_list.h,
// five-digit records four a step, two at a time with SSE2. bench/list_bench
// shows the gain: BM_ReadSamples/0/0 against BM_ReadSamplesPlain/0
// (five-digit records), BM_ReadSamples/1/0 against BM_ReadSamplesPlain/1
// (mixed widths).
//
// Writing (the kernels write_records and write_run of Path::sse2 and
// Path::avx2), faster than "%d \n" with snprintf: each record of a sample
// from 10000 to 99999, which audio near the zero line always is, copied from
// a table of their text, one word a record, four at a time while they last;
// the records of other samples formatted with std::to_chars; and a run of
// one sample, a voice's rests and held levels, as copies of its one record.
// bench/list_bench shows the gain: BM_WriteRecords/0 against
// BM_WriteRecordsPlain/0, on mixed widths BM_WriteRecords/1 against
// BM_WriteRecordsPlain/1, and for runs BM_WriteRun/1 against BM_WriteRun/0.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "rules/fast/sample_list.h"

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

using fast::five_digit_record;

// The record of each sample from 10000 to 99999, its five digits, a space
// and a line feed, in the low seven bytes of a word, so that a record costs
// one load and one store. The compiler builds the table into the program's
// read-only data: nothing is filled at the start, and only the pages that the
// samples use are ever read in. It is indexed by the sample itself, so its
// first 10000 words are never used.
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
// of unsigned maxima.
inline bool all_five_digits(const std::int32_t* samples, std::size_t count) {
  std::uint32_t widest = 0;
  for (std::size_t i = 0; i < count; ++i) widest = std::max(widest, FiveDigitRecords::offset(samples[i]));
  return widest < FiveDigitRecords::end - FiveDigitRecords::first;
}

// The records of four five-digit samples, one word a store, in order so
// that each overwrites the eighth byte of the one before.
inline char* four_five_digit_records(const std::int32_t* samples, char* p) {
  std::uint64_t records[4] = {five_digit_records[samples[0]], five_digit_records[samples[1]],
                              five_digit_records[samples[2]], five_digit_records[samples[3]]};
  for (std::uint64_t record : records) {
    std::memcpy(p, &record, sizeof record);
    p += five_digit_record;
  }
  return p;
}

}  // namespace

void write_records_sse2(BlockWriter& out, const std::int32_t* samples, std::size_t count) {
  // A five-digit record is stored as a whole word, whose eighth byte the next
  // record overwrites; so is any record the room for the longest one.
  static_assert(longest_record >= sizeof(std::uint64_t));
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
    for (; i + 4 <= n && all_five_digits(s + i, 4); i += 4) p = four_five_digit_records(s + i, p);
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
