#include "effects/file_io.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effects/process.h"
#include "effects/write_all.h"
#include "rules/names.h"
#include "rules/text_numbers.h"

namespace effects {
namespace {

// How much of a bad token a message quotes.
constexpr std::size_t quoted_length = 20;

std::string quote(std::string_view token, bool cut) {
  static const char hex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (unsigned char c : token) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      quoted += static_cast<char>(c);
    } else {
      quoted += "\\x";
      quoted += hex[c >> 4];
      quoted += hex[c & 15];
    }
  }
  if (cut) quoted += "...";
  quoted += '"';
  return quoted;
}

// Makes the rename of `name` durable: its folder's entry is written out.
std::optional<Failure> sync_folder_of(const std::string& name) {
  const auto slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_failure("sync the folder of", name, errno);
  int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  // A folder that cannot be synced (some file systems refuse) keeps the name
  // as well as it can.
  if (err != 0 && err != EINVAL && err != EROFS) return system_failure("sync the folder of", name, err);
  return std::nullopt;
}

}  // namespace

// Any block will do: the fast paths look ahead only where the block holds
// what they look at, and leave the rest to the careful path.
Reader::Reader(std::size_t block_size)
    : rules::BlockReader([](rules::BlockReader& self) { return static_cast<Reader&>(self).fill(); }),
      block_size_(block_size) {
  assert(block_size >= 1);
}

Reader::~Reader() { close(); }

std::optional<Failure> Reader::open(const char* name) {
  close();
  name_ = name;
  // Opened without waiting, so that a FIFO is refused instead of waited on.
  fd_ = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return system_failure("open", name_, errno);
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    Failure failure = system_failure("open", name_, errno);
    close();
    return failure;
  }
  if (!S_ISREG(status.st_mode)) {
    close();
    return Failure{name_ + " is not a regular file"};
  }
  opened_ = status;
  // The first block is read at once, so that a file that opens but cannot be
  // read fails here, before anything is done with it.
  if (!start() && read_errno_) {
    Failure failure = system_failure("read", name_, read_errno_);
    close();
    return failure;
  }
  return std::nullopt;
}

void Reader::open_memory(std::string_view name, std::string_view bytes) {
  close();
  name_ = name;
  memory_ = bytes;
  memory_open_ = true;
  start();
}

bool Reader::start() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(block_size_);
  restart(buffer_.get());
  read_errno_ = 0;
  changed_ = false;
  return next_block();
}

void Reader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_open_ = false;
}

std::ptrdiff_t Reader::read_at(std::int64_t offset, char* to, std::size_t size) const {
  if (memory_open_) {
    if (offset >= static_cast<std::int64_t>(memory_.size())) return 0;
    std::size_t got = std::min(size, memory_.size() - static_cast<std::size_t>(offset));
    std::memcpy(to, memory_.data() + offset, got);
    return static_cast<std::ptrdiff_t>(got);
  }
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t got = ::pread(fd_, to, size, offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool Reader::fill() {
  stop_if_signalled();
  std::int64_t next = next_offset();
  std::ptrdiff_t got = read_at(next, buffer_.get(), block_size_);
  if (got < 0) read_errno_ = errno;
  // A file cut, grown or rewritten while it was read would give records that
  // no one wrote, a number cut in two among them: at the end, the file must
  // still be the one that was opened.
  if (got == 0) still_as_opened();
  if (read_errno_ != 0 || changed_) set_failed();
  if (got <= 0) {
    set_empty();
    return false;
  }
  set_block(buffer_.get(), buffer_.get() + got, next);
  return true;
}

bool Reader::still_as_opened() {
  if (fd_ >= 0 && !changed_) {
    struct stat now {};
    if (::fstat(fd_, &now) != 0 || now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec || now.st_ctim.tv_sec != opened_.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != opened_.st_ctim.tv_nsec) {
      changed_ = true;
      set_failed();
    }
  }
  return !changed_;
}

Failure Reader::failure() const {
  if (read_errno_) return system_failure("read", name_, read_errno_);
  if (changed_) return {name_ + " changed while it was read; something else is writing it"};
  // Only a message needs the line, so it is found here and not while
  // scanning: the token is taken from the blank before the bad byte.
  std::int64_t line_feeds = 0;
  std::int64_t token_start = 0;
  look_back(bad_text_offset(), line_feeds, token_start);
  char token[quoted_length + 1];
  std::ptrdiff_t got = std::max<std::ptrdiff_t>(0, read_at(token_start, token, sizeof token));
  std::size_t length = static_cast<std::size_t>(std::find_if(token, token + got, rules::is_blank) - token);

  std::string text = name_;
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, line_feeds + 1).ptr;
  text += ':';
  text.append(digits, end);
  text += ": not a number: ";
  const std::string_view whole_token(token, std::min(length, quoted_length));
  text += quote(whole_token, length > quoted_length);
  // A number with a decimal point, as a float is written: the numbers are
  // whole, which is what its writer needs to be told.
  const auto point = whole_token.find('.');
  if (length <= quoted_length && point != std::string_view::npos &&
      whole_token.find_first_not_of("+-0123456789.eE") == std::string_view::npos &&
      whole_token.find_first_of("0123456789") != std::string_view::npos) {
    text += "; the numbers are whole, without a decimal point";
  }
  return {text};
}

std::int64_t Reader::line_of(std::int64_t offset) const {
  std::int64_t line_feeds = 0;
  std::int64_t token_start = 0;
  look_back(offset, line_feeds, token_start);
  return line_feeds + 1;
}

void Reader::look_back(std::int64_t offset, std::int64_t& line_feeds, std::int64_t& token_start) const {
  char chunk[4096];
  for (std::int64_t at = 0; at < offset;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof chunk, offset - at));
    std::ptrdiff_t got = read_at(at, chunk, want);
    if (got <= 0) break;
    for (std::ptrdiff_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') ++line_feeds;
      if (rules::is_blank(chunk[i])) token_start = at + i + 1;
    }
    at += got;
  }
}

std::optional<Failure> remove_if_there(const std::string& name, std::string_view action) {
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  int unlink_errno = errno;
  struct stat status;
  if (::lstat(name.c_str(), &status) != 0) return std::nullopt;
  return system_failure(action, name, unlink_errno);
}

Writer::Writer(std::size_t block_size)
    : rules::BlockWriter([](rules::BlockWriter& self) { static_cast<Writer&>(self).drain(); }),
      block_size_(block_size) {
  assert(block_size >= 16);
}

Writer::~Writer() { abandon(); }

std::optional<Failure> Writer::create(const char* name) { return open_with(name, name, O_WRONLY | O_CREAT | O_TRUNC); }

void Writer::adopt(int fd, std::string_view name) {
  name_ = name;
  part_.clear();
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(block_size_ + max_room);
  fd_ = fd;
  claiming_ = false;
  written_ = 0;
  claimed_ = 0;
  set_buffer(buffer_.get(), buffer_.get() + block_size_ + max_room);
  write_errno_ = 0;
  set_failed(false);
}

std::optional<Failure> Writer::create_replacing(const char* name, Durability durability) {
  name_ = name;
  durability_ = durability;
  // The file to be replaced must be one that could be written: a protected
  // file, a directory or a FIFO under the name fails now, as for create(),
  // and stays.
  struct stat status;
  if (::stat(name, &status) == 0) {
    if (!S_ISREG(status.st_mode)) return Failure{name_ + " is not a regular file"};
    if (::access(name, W_OK) != 0) return system_failure("create", name_, errno);
  } else if (errno != ENOENT) {
    return system_failure("create", name_, errno);
  }
  std::string part = std::string(name) + std::string(rules::temporary_ending);
  // Where there is none, creating the new one will say why it cannot be made.
  if (auto failure = remove_if_there(part, "remove the stale")) return failure;
  if (auto failure = open_with(name, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW)) return failure;
  part_ = std::move(part);
  hold_temporary(part_.c_str());
  return std::nullopt;
}

std::optional<Failure> Writer::open_with(const char* name, const char* path, int flags) {
  name_ = name;
  part_.clear();
  // The buffer comes first: out of memory then leaves no file behind.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(block_size_ + max_room);
  fd_ = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd_ < 0) return system_failure("create", name_, errno);
  set_buffer(buffer_.get(), buffer_.get() + block_size_ + max_room);
  write_errno_ = 0;
  set_failed(false);
  written_ = 0;
  claimed_ = 0;
  claiming_ = allocate_ahead_;
  return std::nullopt;
}

void Writer::write_out(const char* data, std::size_t size) {
  stop_if_signalled();
  if (write_errno_ == 0) {
    claim_up_to(written_ + static_cast<std::int64_t>(size));
    write_errno_ = write_all(fd_, data, size);
    // A replacement synced at its end sends each block to the disk as soon
    // as it is written, so that the sync waits for the last few only. A
    // hint: the sync says whether the writes reached the disk.
    if (write_errno_ == 0 && durability_ == Durability::synced && !part_.empty()) {
      ::sync_file_range(fd_, written_, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
    }
    written_ += static_cast<std::int64_t>(size);
  }
  if (write_errno_ != 0) set_failed(true);
}

void Writer::claim_up_to(std::int64_t end) {
  // Steps from 8 MiB, doubling what is claimed, up to 128 MiB a step: a
  // list claims at most that much more than it holds while it is written,
  // which other files of a full disk might have wanted.
  constexpr std::int64_t first_step = std::int64_t{8} << 20;
  constexpr std::int64_t largest_step = std::int64_t{128} << 20;
  if (!claiming_ || end <= claimed_) return;
  std::int64_t step = std::clamp(claimed_, first_step, largest_step);
  while (claimed_ + step < end) step += first_step;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, claimed_, step) != 0) {
    // What was claimed so far stays claimed until release_claimed().
    claiming_ = false;
    return;
  }
  claimed_ += step;
}

int Writer::release_claimed() {
  if (claimed_ <= written_) return 0;
  claimed_ = 0;
  // Cutting the file at its own length frees the blocks beyond it.
  return ::ftruncate(fd_, written_) == 0 ? 0 : errno;
}

void Writer::drain() {
  char* start = buffer_.get();
  char* pos = cursor();
  while (static_cast<std::size_t>(pos - start) >= block_size_) {
    write_out(start, block_size_);
    std::memmove(start, start + block_size_, static_cast<std::size_t>(pos - start) - block_size_);
    pos -= block_size_;
  }
  set_cursor(pos);
}

std::optional<Failure> Writer::close() {
  if (auto failure = finish()) return failure;
  return publish();
}

std::optional<Failure> Writer::finish() {
  if (fd_ < 0) return std::nullopt;
  drain();
  write_out(buffer_.get(), static_cast<std::size_t>(cursor() - buffer_.get()));
  set_cursor(buffer_.get());
  int err = write_errno_;
  if (int release_errno = release_claimed(); err == 0) err = release_errno;
  if (err == 0 && durability_ == Durability::synced && !part_.empty() && ::fsync(fd_) != 0) err = errno;
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err) {
    abandon();
    return system_failure("write", name_, err);
  }
  return std::nullopt;
}

std::optional<Failure> Writer::publish() {
  stop_if_signalled();
  if (part_.empty()) return std::nullopt;
  if (std::rename(part_.c_str(), name_.c_str()) != 0) {
    int rename_errno = errno;
    abandon();
    return system_failure("create", name_, rename_errno);
  }
  forget_temporary(part_.c_str());
  part_.clear();
  if (durability_ == Durability::synced) return sync_folder_of(name_);
  return std::nullopt;
}

std::optional<Failure> Writer::patch(std::int64_t offset, const void* data, std::size_t size) {
  assert(fd_ < 0 && !part_.empty());
  int fd = ::open(part_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ssize_t written = ::pwrite(fd, data, size, offset);
    if (written != static_cast<ssize_t>(size)) err = written < 0 ? errno : EIO;
    if (::close(fd) != 0 && err == 0) err = errno;
  }
  if (err == 0) return std::nullopt;
  abandon();
  return system_failure("write", name_, err);
}

void Writer::abandon() {
  if (fd_ >= 0) {
    release_claimed();
    ::close(fd_);
  }
  fd_ = -1;
  if (part_.empty()) return;
  ::unlink(part_.c_str());
  forget_temporary(part_.c_str());
  part_.clear();
}

}  // namespace effects
