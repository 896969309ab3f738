// Files read and written in large blocks, with every failure kept as a value.
//
// The programs stream files of any length through constant memory: a Reader
// holds one block of its file, a Writer one block of output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/failure.h"

namespace pipeline {

inline constexpr std::size_t block_size = 1 << 16;

// What scanning one integer found.
enum class Scan { number, end, not_a_number, read_error };

class Reader {
 public:
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Opens `name` for reading and reads its first block; returns why it
  // cannot.
  std::optional<Failure> open(const char* name);
  bool is_open() const { return fd_ >= 0; }
  void close();

  // Scans one integer the way "%d" does: white space skipped, an optional
  // sign, then digits; the reader then stands right after the last digit.
  // Anything else, or a number outside the 32-bit range, is Scan::not_a_number
  // and leaves `value` as it was. Requires is_open().
  Scan next_number(std::int32_t& value) {
    Scan last;
    return read_numbers(&value, 1, last) == 1 ? Scan::number : last;
  }

  // Scans up to `max` numbers as next_number does, into out[0 …]. Returns how
  // many it read; when fewer than `max`, `last` says why they ended.
  std::size_t read_numbers(std::int32_t* out, std::size_t max, Scan& last);

  // The next byte, or -1 at the end of the file (or on a failed read).
  int next_byte() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(*pos_++);
  }

  // Whether a read of the file failed (next_byte() then gave -1).
  bool read_failed() const { return read_errno_ != 0; }

  // After Scan::not_a_number or a failed read: what was found, and where.
  Failure failure() const;

  const std::string& name() const { return name_; }

 private:
  static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Scan next_number_slow(std::int32_t& value);
  // Reads the next block; false at the end of the file or on a failed read.
  bool fill();
  void capture_bad_text();
  // The line on which `p`, in the current block and not before any earlier
  // call's `p`, stands. Lines are counted only as far as they are asked for,
  // so the scanning loop does not look for line feeds.
  long line_at(const char* p);

  int fd_ = -1;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  const char* counted_to_ = nullptr;
  long line_feeds_ = 0;
  long bad_line_ = 0;
  int read_errno_ = 0;
  std::string bad_text_;
};

class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Creates `name`, or empties it if it exists; returns why it cannot.
  std::optional<Failure> create(const char* name);
  // Opens `name` so that every write goes to its end, creating it if missing.
  std::optional<Failure> open_for_append(const char* name);
  bool is_open() const { return fd_ >= 0; }

  void put(char c) {
    if (pos_ == buffer_end_) flush();
    *pos_++ = c;
  }
  void write(const char* data, std::size_t size);

  // The integer in decimal, a leading '-' for negatives.
  void put_number(std::int32_t value);
  // Sample-list records: each sample in decimal, a space, a line feed.
  void put_records(const std::int32_t* samples, std::size_t count);

  // Writes what is buffered and closes the file. Returns the first failure of
  // any write or of the close; the file is closed either way.
  std::optional<Failure> close();

 private:
  std::optional<Failure> open_with(const char* name, int flags);
  void flush();

  int fd_ = -1;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  char* pos_ = nullptr;
  char* buffer_end_ = nullptr;
  int write_errno_ = 0;
};

// Gathers samples and writes them to a Writer as sample-list records, a batch
// at a time, so that the formatting loop keeps its cursor in a register.
class RecordSink {
 public:
  explicit RecordSink(Writer& out) : out_(out) {}

  void operator()(std::int32_t sample) {
    samples_[size_++] = sample;
    if (size_ == batch) flush();
  }
  // Writes what is gathered; call before closing the Writer.
  void flush() {
    out_.put_records(samples_, size_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t batch = 4096;
  Writer& out_;
  std::size_t size_ = 0;
  std::int32_t samples_[batch];
};

}  // namespace pipeline
