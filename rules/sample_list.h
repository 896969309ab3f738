// The sample list: one sample a record, in time order, each record the
// sample in decimal (a leading '-' for negatives), a space and a line feed.
// The curve builder writes them with "%d \n"; the combiner and the two-file
// reader read them with the "%d" scan of text_numbers.h. sample_list.cpp
// states both rules plainly; the fast paths (fast/sample_list.h,
// fast/sample_list_sse2.cpp, fast/sample_list_avx2.cpp) give the same
// results, and all are reached as the kernels read_samples, write_records
// and write_run (kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/blocks.h"
#include "rules/kernels.h"
#include "rules/sample_sink.h"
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
// record, as the rule states it: the kernel read_samples of Path::plain, and
// what the tests prove the fast paths against.
std::size_t read_samples_plain(BlockReader& reader, std::int32_t* out, std::size_t max, Scan& last);

// Writes samples[0 … count) as records, record by record.
void write_records_plain(BlockWriter& out, const std::int32_t* samples, std::size_t count);

// Writes `count` records of `sample`, record by record, and stops early
// once `out` has failed: nothing more reaches the file.
void write_run_plain(BlockWriter& out, std::int32_t sample, std::size_t count);

// Writes the records of a run of a transition's samples, sample_at(e[j],
// base, half, subtract) for j < count (transition.h), sample by sample: the
// kernel draw_records of Path::plain, draw_run_plain() and
// write_records_plain() in one, with the requirement of draw_run_plain().
void draw_records_plain(BlockWriter& out, const double* e, std::size_t count, double base, float half, bool subtract);

// Gathers samples and writes them as records a batch at a time, so that the
// formatting loop keeps its cursor in a register.
class RecordSink final : public RunSink {
 public:
  // Writes with kernels.write_records and kernels.write_run.
  RecordSink(BlockWriter& out, const Kernels& kernels)
      : RunSink(samples_, batch),
        out_(out),
        write_records_(kernels.write_records),
        write_run_(kernels.write_run),
        draw_records_(kernels.draw_records) {}

  // A long run is handed to the kernel write_run whole, its samples never
  // gathered.
  void fill(std::int32_t sample, std::size_t count) override {
    if (count < long_run) {
      RunSink::fill(sample, count);
      return;
    }
    flush();
    write_run_(out_, sample, count);
    if (out_.failed()) throw WriteFailed{};
  }

  // A run of a transition is drawn straight into the list's block, by the
  // kernel draw_records, its samples never gathered.
  void draw(DrawRunInto, const double* e, std::size_t count, double base, float half, bool subtract) override {
    flush();
    draw_records_(out_, e, count, base, half, subtract);
    if (out_.failed()) throw WriteFailed{};
  }

  // Thrown by a flush once the Writer has failed: nothing more reaches the
  // file, so there is no sense in drawing the rest.
  struct WriteFailed {};

  // Writes what is gathered; call before closing the Writer.
  void flush() override {
    write_records_(out_, samples(), size());
    set_size(0);
    if (out_.failed()) throw WriteFailed{};
  }

  static constexpr std::size_t batch = 4096;
  // The shortest run that fill() hands to write_run.
  static constexpr std::size_t long_run = 256;

 private:
  BlockWriter& out_;
  WriteRecords write_records_;
  WriteRun write_run_;
  DrawRecords draw_records_;
  std::int32_t samples_[batch];
};

}  // namespace rules
