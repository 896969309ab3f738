// Files read and written in large blocks, with every failure kept as a value.
//
// The programs stream files of any length through constant memory: a Reader
// holds one block of its file, a Writer one block of output. What the bytes
// mean is for the record formats (text_numbers.h, voice_file.h,
// sample_list.h), which work on a Reader's block directly.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "effects/failure.h"

namespace pipeline {

inline constexpr std::size_t default_block_size = 1 << 16;
inline constexpr std::size_t default_write_block_size = 1 << 18;

class Reader {
 public:
  // Reads `block_size` bytes at a time; tests use small blocks to reach the
  // block ends with short inputs.
  explicit Reader(std::size_t block_size = default_block_size);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Opens `name` for reading and reads its first block; returns why it
  // cannot. Only a regular file is read: a FIFO, a device or a directory is
  // refused at once, so that nothing waits on a writer that never comes.
  std::optional<Failure> open(const char* name);
  // Reads `bytes` as though they were the file `name`, block by block. The
  // bytes must outlive the reader.
  void open_memory(std::string_view name, std::string_view bytes);
  void close();

  // The unread part of the current block is [cursor(), block_end()).
  const char* cursor() const { return pos_; }
  const char* block_end() const { return end_; }
  // Marks everything before `p`, which lies in the current block, as read.
  void advance_to(const char* p) { pos_ = p; }
  // Replaces the used-up block with the next one; false at the end of the
  // file or when the read fails (read_failed() tells which).
  bool next_block();

  // The next byte, or -1 at the end of the file (or on a failed read).
  int next_byte() {
    if (pos_ == end_ && !next_block()) return -1;
    return static_cast<unsigned char>(*pos_++);
  }

  // Whether the reading stopped short of the file's end: a failed read, or
  // a file that changed while it was read (found at its end, where its size
  // or time of change is no longer what it was when it was opened).
  bool read_failed() const { return read_errno_ != 0 || changed_; }

  // Notes that text that is not a number stands at `p` in the current block,
  // for failure() to quote.
  void mark_bad_text(const char* p) { bad_offset_ = block_offset_ + (p - buffer_.get()); }

  // After a failed read: "cannot read {name}: {reason}", or "{name} changed
  // while it was read". After mark_bad_text:
  // "{name}:{line}: not a number: {quoted token}", the token taken whole from
  // its first character, digits before the bad byte included. The file is
  // read again from its start to find the line, so the scanning never counts
  // lines; requires the reader still open.
  Failure failure() const;

 private:
  // Starts at the file's first block; false when there is none.
  bool start();
  // Up to `size` bytes at `offset`; the count read, 0 at the end, -1 with
  // errno set on a failure.
  std::ptrdiff_t read_at(std::int64_t offset, char* to, std::size_t size) const;

  std::size_t block_size_;
  int fd_ = -1;
  std::string_view memory_;
  bool memory_open_ = false;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  std::int64_t block_offset_ = 0;  // where the current block starts in the file
  std::int64_t bad_offset_ = -1;
  int read_errno_ = 0;
  struct stat opened_ {};  // the file as it was when opened
  bool changed_ = false;
};

// Every file is written new from its start, in whole blocks; only close()
// writes a part block. The buffer holds a block and a little more,
// so that formatting may run past the block's end by up to max_room bytes.
class Writer {
 public:
  // The most that room() hands out at once.
  static constexpr std::size_t max_room = 64;

  explicit Writer(std::size_t block_size = default_write_block_size);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Closes the file; a replacement not yet published is abandoned.
  ~Writer();

  // Creates `name`, or empties it if it exists; returns why it cannot.
  std::optional<Failure> create(const char* name);
  // Writes to "{name}.part" and renames it over `name` only when close()
  // finds every byte written, so that nobody ever sees a cut file under the
  // name. The .part file is always created new: a stale one (a link, a file
  // left by a writer killed outright) is removed first and never written
  // through. A signal that ends the process removes it too.
  std::optional<Failure> create_replacing(const char* name);

  void put(char c) {
    char* p = room(1);
    *p = c;
    pos_ = p + 1;
  }
  void write(const char* data, std::size_t size);
  // The integer in decimal, a leading '-' for negatives.
  void put_number(std::int32_t value);

  // Direct formatting into the buffer: room(size) returns the cursor with at
  // least `size` bytes before block_end() (size <= max_room); write there and
  // hand the new cursor to commit().
  char* room(std::size_t size) {
    assert(size <= max_room);
    if (static_cast<std::size_t>(block_end_ - pos_) < size) drain();
    return pos_;
  }
  char* block_end() const { return block_end_; }
  void commit(char* p) { pos_ = p; }

  // Whether a write has failed already: nothing more will reach the file.
  bool failed() const { return write_errno_ != 0; }

  // Writes what is buffered and closes the file, renaming a replacement into
  // place. Returns the first failure of any write, the close or the rename;
  // the file is closed either way, and a failed replacement is removed.
  std::optional<Failure> close();

  // close() in two steps, for a replacement that is checked before it takes
  // the name: finish() writes what is buffered and closes the file (a
  // failed replacement is removed), then publish() renames it into place or
  // abandon() removes it.
  std::optional<Failure> finish();
  std::optional<Failure> publish();
  void abandon();
  // Between finish() and publish() of a replacement: overwrites `size`
  // bytes at `offset` of it (a header whose sizes are known only at the end).
  std::optional<Failure> patch(std::int64_t offset, const void* data, std::size_t size);

 private:
  std::optional<Failure> open_with(const char* name, const char* path, int flags);
  // Writes out the whole blocks buffered and moves the rest to the front.
  void drain();
  void write_out(const char* data, std::size_t size);

  std::size_t block_size_;
  int fd_ = -1;
  std::string name_;
  std::string part_;  // the temporary name of a replacement, else empty
  std::unique_ptr<char[]> buffer_;
  char* pos_ = nullptr;
  char* block_end_ = nullptr;
  int write_errno_ = 0;
};

// A file as it stands, to tell afterwards whether a program wrote it.
struct FileState {
  bool exists = false;
  struct stat status {};
};

FileState file_state(const char* name);

// Whether both states are of one file that nothing has written, replaced or
// changed in between: a write or a replacement always moves the change time,
// which no program can set back.
bool same_file(const FileState& before, const FileState& after);

}  // namespace pipeline
