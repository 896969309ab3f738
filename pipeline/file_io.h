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

  // Opens `name` for reading; returns why it cannot.
  std::optional<Failure> open(const char* name);
  bool is_open() const { return fd_ >= 0; }
  void close();

  // Scans one integer the way "%d" does: white space skipped, an optional
  // sign, then digits; the reader then stands right after the last digit.
  // Anything else, or a number outside the 32-bit range, is Scan::not_a_number
  // and leaves the reader where it is. Requires is_open().
  Scan next_number(std::int32_t& value) {
    const char* p = pos_;
    // Fast path: a short record wholly inside the block.
    if (end_ - p >= 16) {
      while (p < end_ && is_blank(*p)) {
        if (*p == '\n') ++line_;
        ++p;
      }
      if (end_ - p >= 12) {
        const char* start = p;
        bool negative = *p == '-';
        if (negative || *p == '+') ++p;
        std::uint32_t magnitude = 0;
        int digits = 0;
        while (digits < 9 && is_digit(*p)) {
          magnitude = magnitude * 10 + static_cast<std::uint32_t>(*p - '0');
          ++p;
          ++digits;
        }
        if (digits > 0 && digits < 9 && !is_digit(*p)) {
          pos_ = p;
          value = negative ? -static_cast<std::int32_t>(magnitude)
                           : static_cast<std::int32_t>(magnitude);
          return Scan::number;
        }
        p = start;
      }
    }
    pos_ = p;
    return next_number_slow(value);
  }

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

  int fd_ = -1;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  long line_ = 1;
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
  // One sample-list record: the decimal integer, a space, a line feed.
  void put_record(std::int32_t sample) {
    put_number(sample);
    put(' ');
    put('\n');
  }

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

}  // namespace pipeline
