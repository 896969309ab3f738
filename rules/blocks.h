// Bytes a block at a time: the one shape in which the rules read and write.
//
// The record formats scan a block in place and format straight into one, so
// that files of any length stream through constant memory. Where the bytes
// come from and go to (a file, memory in a test) is not theirs to know: a
// BlockReader is filled, and a BlockWriter drained, by whoever holds it (the
// files of the effects room), once a block, through one function that the
// holder hands over when it is made. A function rather than a virtual one:
// the classes stay plain, with no table of virtual functions to check.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rules {

class BlockReader {
 public:
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The unread part of the current block is [cursor(), block_end()).
  const char* cursor() const { return pos_; }
  const char* block_end() const { return end_; }
  // Marks everything before `p`, which lies in the current block, as read.
  void advance_to(const char* p) { pos_ = p; }
  // Replaces the used-up block with the next one; false at the end of the
  // bytes or when reading failed (read_failed() tells which).
  bool next_block() { return !failed_ && fill_(*this); }

  // The next byte, or -1 at the end (or on a failed read).
  int next_byte() {
    if (pos_ == end_ && !next_block()) return -1;
    return static_cast<unsigned char>(*pos_++);
  }

  // How many bytes of the whole lie before cursor().
  std::int64_t offset() const { return block_offset_ + (pos_ - block_start_); }

  // Whether the reading stopped short of the end of the bytes.
  bool read_failed() const { return failed_; }

  // Notes that text that is not a number stands at `p` in the current block;
  // bad_text_offset() then tells where it stands in the whole, -1 before.
  void mark_bad_text(const char* p) { bad_offset_ = block_offset_ + (p - block_start_); }
  std::int64_t bad_text_offset() const { return bad_offset_; }

 protected:
  // `fill` makes the next block of the reader it is given current
  // (set_block()) and returns true, or returns false at the end; a failure
  // also calls set_failed().
  using Fill = bool (*)(BlockReader& reader);
  explicit BlockReader(Fill fill) : fill_(fill) {}
  ~BlockReader() = default;

  // The current block, which starts `offset` bytes into the whole.
  void set_block(const char* begin, const char* end, std::int64_t offset) {
    block_start_ = pos_ = begin;
    end_ = end;
    block_offset_ = offset;
  }
  // Where the next block starts in the whole.
  std::int64_t next_offset() const { return block_offset_ + (end_ - block_start_); }
  void set_empty() { pos_ = end_; }
  void set_failed() { failed_ = true; }
  // Back to the start, before the first block.
  void restart(const char* buffer) {
    set_block(buffer, buffer, 0);
    bad_offset_ = -1;
    failed_ = false;
  }

 private:
  Fill fill_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  const char* block_start_ = nullptr;
  std::int64_t block_offset_ = 0;
  std::int64_t bad_offset_ = -1;
  bool failed_ = false;
};

// Every block is written out whole; only the end writes a part block. The
// buffer holds a block and a little more, so that formatting may run past
// the block's end by up to max_room bytes.
class BlockWriter {
 public:
  // The most that room() hands out at once.
  static constexpr std::size_t max_room = 64;

  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void put(char c) {
    char* p = room(1);
    *p = c;
    pos_ = p + 1;
  }
  void write(const char* data, std::size_t size) {
    while (size > 0) {
      if (pos_ == limit_) drain_(*this);
      std::size_t room = std::min(size, static_cast<std::size_t>(limit_ - pos_));
      std::memcpy(pos_, data, room);
      pos_ += room;
      data += room;
      size -= room;
    }
  }
  // Direct formatting into the buffer: room(size) returns the cursor with at
  // least `size` bytes before block_end() (size <= max_room); write there and
  // hand the new cursor to commit().
  char* room(std::size_t size) {
    assert(size <= max_room);
    if (static_cast<std::size_t>(limit_ - pos_) < size) drain_(*this);
    return pos_;
  }
  char* block_end() const { return limit_; }
  void commit(char* p) { pos_ = p; }

  // Whether a write has failed already: nothing more will reach the end.
  bool failed() const { return failed_; }

 protected:
  // `drain` writes out the whole blocks the writer it is given holds and
  // moves the rest to the front (its cursor then lies before its limit by at
  // least max_room bytes).
  using Drain = void (*)(BlockWriter& writer);
  explicit BlockWriter(Drain drain) : drain_(drain) {}
  ~BlockWriter() = default;

  char* cursor() const { return pos_; }
  void set_cursor(char* p) { pos_ = p; }
  void set_buffer(char* begin, char* limit) {
    pos_ = begin;
    limit_ = limit;
  }
  void set_failed(bool failed) { failed_ = failed; }

 private:
  Drain drain_;
  char* pos_ = nullptr;
  char* limit_ = nullptr;
  bool failed_ = false;
};

}  // namespace rules
