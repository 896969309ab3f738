// Files read and written in large blocks, with every failure kept as a value.
//
// The programs stream files of any length through constant memory: a Reader
// holds one block of its file, a Writer one block of output. What the bytes
// mean is for the record formats (text_numbers.h, voice_file.h,
// sample_list.h), which work on a Reader's block directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "effects/failure.h"
#include "rules/blocks.h"

namespace effects {

inline constexpr std::size_t default_block_size = 1 << 16;
inline constexpr std::size_t default_write_block_size = 1 << 18;

// A file read a block at a time, for the rules to scan (rules/blocks.h).
class Reader final : public rules::BlockReader {
 public:
  // Reads `block_size` bytes at a time; tests use small blocks to reach the
  // block ends with short inputs.
  explicit Reader(std::size_t block_size = default_block_size);
  ~Reader();

  // Opens `name` for reading and reads its first block; returns why it
  // cannot. Only a regular file is read: a FIFO, a device or a directory is
  // refused at once, so that nothing waits on a writer that never comes.
  std::optional<Failure> open(const char* name);
  // Reads `bytes` as though they were the file `name`, block by block. The
  // bytes must outlive the reader.
  void open_memory(std::string_view name, std::string_view bytes);
  void close();

  // After a failed read: "cannot read {name}: {reason}", or "{name} changed
  // while it was read" (a file whose size or time of change, at its end, is
  // no longer what it was when it was opened). After mark_bad_text: "{name}:
  // {line}: not a number: {quoted token}", the token taken whole from its
  // first character, digits before the bad byte included. The file is read
  // again from its start to find the line, so the scanning never counts
  // lines; requires the reader still open.
  Failure failure() const;

  // The line (1, 2, …) that holds the byte at `offset`, found as failure()
  // finds the line of bad text; requires the reader still open.
  std::int64_t line_of(std::int64_t offset) const;

  // Whether the file is still the one that was opened, for a reader that
  // stops before the end, where no read looks; a changed file fails the
  // reader as a read at its end does. Requires the reader still open.
  bool still_as_opened();

 private:
  bool fill();
  // Starts at the file's first block; false when there is none.
  bool start();
  // Up to `size` bytes at `offset`; the count read, 0 at the end, -1 with
  // errno set on a failure.
  std::ptrdiff_t read_at(std::int64_t offset, char* to, std::size_t size) const;
  // Reads the file again up to `offset`: the line feeds before it, and
  // where the run of non-blank bytes that reaches it starts.
  void look_back(std::int64_t offset, std::int64_t& line_feeds, std::int64_t& token_start) const;

  std::size_t block_size_;
  int fd_ = -1;
  std::string_view memory_;
  bool memory_open_ = false;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  int read_errno_ = 0;
  struct stat opened_ {};  // the file as it was when opened
  bool changed_ = false;
};

// Removes the file `name` when it is there; returns why it could not. A file
// that is not there is no failure, even where the file system refuses the
// removal before it looks (a read-only one): "cannot {action} {name}: ...".
std::optional<Failure> remove_if_there(const std::string& name, std::string_view action = "delete");

// Whether a replacement survives a power cut once it has its name: synced
// before its rename and its folder after, for the one file a user keeps.
enum class Durability { none, synced };

// A file written new from its start, in whole blocks (rules/blocks.h).
class Writer final : public rules::BlockWriter {
 public:
  explicit Writer(std::size_t block_size = default_write_block_size);
  // Closes the file; a replacement not yet published is abandoned.
  ~Writer();

  // Creates `name`, or empties it if it exists; returns why it cannot.
  std::optional<Failure> create(const char* name);
  // Writes to "{name}.part" and renames it over `name` only when close()
  // finds every byte written, so that nobody ever sees a cut file under the
  // name. The .part file is always created new: a stale one (a link, a file
  // left by a writer killed outright) is removed first and never written
  // through. A signal that ends the process removes it too.
  std::optional<Failure> create_replacing(const char* name, Durability durability = Durability::none);
  // Writes to `fd`, already open (the standard output), as the file `name`
  // of messages; close() closes it.
  void adopt(int fd, std::string_view name);

  // For a long file written in one go (a sample list), before create() or
  // create_replacing(): claims the file's disk blocks ahead of the writes,
  // in doubling steps, so that the file system allocates them a few large
  // pieces at a time rather than a page at a time. Where it cannot (a full
  // disk, a file system or device without the call), the writes go on
  // plainly and fail, if they do, as they would have; finish() leaves
  // nothing allocated beyond the file's end.
  void allocate_ahead() { allocate_ahead_ = true; }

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
  void drain();
  void write_out(const char* data, std::size_t size);
  // Claims blocks up to `end` bytes into the file when allocate_ahead() asked
  // for it and what is claimed falls short; gives up at the first refusal.
  void claim_up_to(std::int64_t end);
  // Frees what was claimed beyond the bytes written.
  int release_claimed();

  std::size_t block_size_;
  int fd_ = -1;
  std::string name_;
  std::string part_;  // the temporary name of a replacement, else empty
  std::unique_ptr<char[]> buffer_;
  int write_errno_ = 0;
  Durability durability_ = Durability::none;
  bool allocate_ahead_ = false;
  bool claiming_ = false;     // allocate_ahead() for the file now open, until refused
  std::int64_t written_ = 0;  // bytes written to the file
  std::int64_t claimed_ = 0;  // bytes of the file claimed by allocate_ahead()
};

}  // namespace effects
