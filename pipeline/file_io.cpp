#include "pipeline/file_io.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pipeline {
namespace {

// How much of a bad token a message quotes.
constexpr std::size_t quoted_length = 20;

std::string quote(const std::string& token) {
  static const char hex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (std::size_t i = 0; i < token.size() && i < quoted_length; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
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
  if (token.size() > quoted_length) quoted += "...";
  quoted += '"';
  return quoted;
}

}  // namespace

Reader::~Reader() { close(); }

std::optional<Failure> Reader::open(const char* name) {
  close();
  name_ = name;
  fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return system_failure("open", name_, errno);
  if (!buffer_) buffer_ = std::make_unique<char[]>(block_size);
  pos_ = end_ = buffer_.get();
  line_ = 1;
  read_errno_ = 0;
  return std::nullopt;
}

void Reader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Reader::fill() {
  if (fd_ < 0 || read_errno_ != 0) return false;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.get(), block_size);
    if (got > 0) {
      pos_ = buffer_.get();
      end_ = pos_ + got;
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) {
      read_errno_ = errno;
      return false;
    }
  }
}

Scan Reader::next_number_slow(std::int32_t& value) {
  for (;;) {
    if (pos_ == end_ && !fill()) return read_errno_ ? Scan::read_error : Scan::end;
    if (!is_blank(*pos_)) break;
    if (*pos_ == '\n') ++line_;
    ++pos_;
  }
  bad_text_.clear();
  bool negative = false;
  if (*pos_ == '-' || *pos_ == '+') {
    negative = *pos_ == '-';
    bad_text_ += *pos_++;
  }
  // The magnitude stops growing past the 32-bit range; such a number is text.
  constexpr std::uint64_t too_large = 2147483649u;
  std::uint64_t magnitude = 0;
  bool any_digit = false;
  while (pos_ != end_ || fill()) {
    if (!is_digit(*pos_)) break;
    if (bad_text_.size() <= quoted_length) bad_text_ += *pos_;
    magnitude = std::min(magnitude * 10 + static_cast<std::uint64_t>(*pos_ - '0'), too_large);
    any_digit = true;
    ++pos_;
  }
  if (read_errno_) return Scan::read_error;
  std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (any_digit && magnitude <= limit) {
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return Scan::number;
  }
  capture_bad_text();
  return Scan::not_a_number;
}

// Completes the bad token for the message. The reader is not used for numbers
// again after a bad token, so consuming it here is harmless.
void Reader::capture_bad_text() {
  while (bad_text_.size() <= quoted_length && (pos_ != end_ || fill()) && !is_blank(*pos_)) {
    bad_text_ += *pos_++;
  }
}

Failure Reader::failure() const {
  if (read_errno_) return system_failure("read", name_, read_errno_);
  std::string text = name_;
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, line_);
  (void)ec;
  text += ':';
  text.append(digits, end);
  text += ": not a number: ";
  text += quote(bad_text_);
  return {text};
}

Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Failure> Writer::create(const char* name) {
  return open_with(name, O_WRONLY | O_CREAT | O_TRUNC);
}

std::optional<Failure> Writer::open_for_append(const char* name) {
  return open_with(name, O_WRONLY | O_CREAT | O_APPEND);
}

std::optional<Failure> Writer::open_with(const char* name, int flags) {
  name_ = name;
  fd_ = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd_ < 0) return system_failure(flags & O_APPEND ? "open" : "create", name_, errno);
  if (!buffer_) buffer_ = std::make_unique<char[]>(block_size);
  pos_ = buffer_.get();
  buffer_end_ = pos_ + block_size;
  write_errno_ = 0;
  return std::nullopt;
}

void Writer::flush() {
  const char* p = buffer_.get();
  while (p < pos_ && write_errno_ == 0) {
    ssize_t written = ::write(fd_, p, static_cast<std::size_t>(pos_ - p));
    if (written > 0) {
      p += written;
    } else if (written < 0 && errno != EINTR) {
      write_errno_ = errno;
    } else if (written == 0) {
      write_errno_ = EIO;
    }
  }
  pos_ = buffer_.get();
}

void Writer::write(const char* data, std::size_t size) {
  while (size > 0) {
    if (pos_ == buffer_end_) flush();
    std::size_t room = std::min(size, static_cast<std::size_t>(buffer_end_ - pos_));
    std::memcpy(pos_, data, room);
    pos_ += room;
    data += room;
    size -= room;
  }
}

void Writer::put_number(std::int32_t value) {
  // At most a sign and ten digits.
  if (buffer_end_ - pos_ < 11) flush();
  pos_ = std::to_chars(pos_, buffer_end_, value).ptr;
}

std::optional<Failure> Writer::close() {
  if (fd_ < 0) return std::nullopt;
  flush();
  int err = write_errno_;
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err) return system_failure("write", name_, err);
  return std::nullopt;
}

}  // namespace pipeline
