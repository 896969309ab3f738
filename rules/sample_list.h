// The sample list: one sample a record, in time order, each record the
// sample in decimal (a leading '-' for negatives), a space and a line feed.
// The curve builder writes them with "%d \n"; the combiner and the two-file
// reader read them with the "%d" scan of text_numbers.h. sample_list.cpp
// states both rules plainly; the fast paths beside it (sample_list_fast.h:
// reading in sample_list_sse2.cpp and sample_list_avx2.cpp, writing from the
// record table of sample_list_table.cpp) give the same results, and are
// reached as the kernels read_samples and write_records (kernels.h).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rules/blocks.h"
#include "rules/kernels.h"
#include "rules/text_numbers.h"

namespace rules {

// The bytes of a record of a sample from 10000 to 99999, as the samples of
// a voice near the zero line are: five digits, a space and a line feed. A
// sample list of n such samples takes 7 n bytes.
inline constexpr std::uint64_t common_record_bytes = 7;

// The longest record: "-2147483648", a space and a line feed.
inline constexpr std::size_t longest_record = 11 + 2;

// Scans up to `max` numbers as next_number() does, into out[0 …]. Returns how
// many it read; when fewer than `max`, `last` says why they ended. Record by
// record, as the rule states it: what a build with -DORVEK_PLAIN=ON runs, and
// what the tests prove the fast paths against.
std::size_t read_samples_plain(BlockReader& reader, std::int32_t* out, std::size_t max, Scan& last);

// Writes samples[0 … count) as records, record by record.
void write_records_plain(BlockWriter& out, const std::int32_t* samples, std::size_t count);

// Gathers samples and writes them as records a batch at a time, so that the
// formatting loop keeps its cursor in a register.
class RecordSink {
 public:
  // Writes with kernels.write_records.
  RecordSink(BlockWriter& out, const Kernels& kernels) : out_(out), write_records_(kernels.write_records) {}

  void operator()(std::int32_t sample) {
    samples_[size_++] = sample;
    if (size_ == batch) flush();
  }
  // Room for `count` samples (at most batch), to be written in place and
  // then taken by commit(count): whole runs of samples without a call each.
  std::int32_t* room(std::size_t count) {
    if (batch - size_ < count) flush();
    return samples_ + size_;
  }
  void commit(std::size_t count) {
    size_ += count;
    if (size_ == batch) flush();
  }

  // `count` samples of one value, as that many calls of operator()(sample)
  // write them: a long run is its one record, formatted as the rule formats
  // it, copied over and over (a voice's rests and held levels).
  void fill(std::int32_t sample, std::size_t count) {
    if (count < long_run) {
      for (std::size_t left = count; left > 0;) {
        std::size_t part = std::min(left, batch);
        std::fill_n(room(part), part, sample);
        commit(part);
        left -= part;
      }
      return;
    }
    flush();
    char record[longest_record];
    char* end = std::to_chars(record, record + sizeof record, sample).ptr;
    *end++ = ' ';
    *end++ = '\n';
    const std::size_t size = static_cast<std::size_t>(end - record);
    char copies[long_run * longest_record];
    for (std::size_t i = 0; i < long_run; ++i) std::memcpy(copies + i * size, record, size);
    for (std::size_t left = count; left > 0;) {
      std::size_t part = std::min(left, long_run);
      out_.write(copies, part * size);
      if (out_.failed()) throw WriteFailed{};
      left -= part;
    }
  }

  // Thrown by a flush once the Writer has failed: nothing more reaches the
  // file, so there is no sense in drawing the rest.
  struct WriteFailed {};

  // Writes what is gathered; call before closing the Writer.
  void flush() {
    write_records_(out_, samples_, size_);
    size_ = 0;
    if (out_.failed()) throw WriteFailed{};
  }

  static constexpr std::size_t batch = 4096;
  // The shortest run that fill() writes as copies of its record.
  static constexpr std::size_t long_run = 256;

 private:
  BlockWriter& out_;
  WriteRecords write_records_;
  std::size_t size_ = 0;
  std::int32_t samples_[batch];
};

}  // namespace rules
