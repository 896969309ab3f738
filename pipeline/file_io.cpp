#include "pipeline/file_io.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The line feeds in [begin, end). Every byte of every file read passes
// through here once, so it compares sixteen bytes at a time where it can.
std::ptrdiff_t count_line_feeds(const char* begin, const char* end) {
  std::ptrdiff_t count = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - begin >= 16) {
    // Each lane counts down by one per line feed; 255 rounds cannot wrap it.
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 255 && end - begin >= 16; ++round, begin += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, line_feed));
    }
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  return count + std::count(begin, end, '\n');
}

}  // namespace

Reader::~Reader() { close(); }

std::optional<Failure> Reader::open(const char* name) {
  close();
  name_ = name;
  fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return system_failure("open", name_, errno);
  if (!buffer_) buffer_ = std::make_unique<char[]>(block_size);
  pos_ = end_ = counted_to_ = buffer_.get();
  line_feeds_ = 0;
  read_errno_ = 0;
  // The first block is read at once, so that a file that opens but cannot be
  // read (a directory, say) fails here, before anything is done with it.
  if (!fill() && read_errno_) {
    Failure failure = system_failure("read", name_, read_errno_);
    close();
    return failure;
  }
  return std::nullopt;
}

void Reader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

long Reader::line_at(const char* p) {
  line_feeds_ += count_line_feeds(counted_to_, p);
  counted_to_ = p;
  return line_feeds_ + 1;
}

bool Reader::fill() {
  if (fd_ < 0 || read_errno_ != 0) return false;
  line_at(end_);
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.get(), block_size);
    if (got > 0) {
      pos_ = counted_to_ = buffer_.get();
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

namespace {

// The word-at-a-time scanning below loads eight bytes into an integer and
// expects the first of them in its lowest byte.
static_assert(std::endian::native == std::endian::little);

// How many of the 8 bytes of `word`, from the first, are digits.
int leading_digits(std::uint64_t word) {
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t threes = 0x3030303030303030u;
  // A digit is 0x30 … 0x39: its high nibble is 3 before and after adding 6.
  // A carry out of a byte only disturbs bytes after it, never the first
  // non-digit.
  std::uint64_t non_digits = ((word & high_nibbles) ^ threes) |
                             (((word + 0x0606060606060606u) & high_nibbles) ^ threes);
  return non_digits == 0 ? 8 : std::countr_zero(non_digits) / 8;
}

// The value of eight digit values, one a byte, the first in the lowest byte.
std::uint32_t eight_digit_value(std::uint64_t digits) {
  // Pairs of digits, then pairs of pairs, combined by multiplication.
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t mask = 0x000000FF000000FFu;
  constexpr std::uint64_t mul1 = 100 + (1000000ull << 32);
  constexpr std::uint64_t mul2 = 1 + (10000ull << 32);
  return static_cast<std::uint32_t>((((digits & mask) * mul1) + (((digits >> 16) & mask) * mul2)) >> 32);
}

// The value of the first `count` (1 … 8) bytes of `word`, all digits.
std::uint32_t digits_value(std::uint64_t word, int count) {
  // Shift the digits to the top and fill below them with '0's, making an
  // eight-digit number.
  if (count < 8) {
    word = (word << (8 * (8 - count))) | (0x3030303030303030u >> (8 * count));
  }
  return eight_digit_value(word - 0x3030303030303030u);
}

// Whether the eight bytes of `word` are " \n", five digits and a space: the
// end of one sample-list record and the whole of the next, of the width
// audio samples near the zero line have.
bool is_five_digit_record(std::uint64_t word) {
  // Whole bytes for the frame, high nibbles for the digits; adding 6 to a
  // digit keeps its high nibble 3 and pushes 0x3A … 0x3F out of it, with no
  // carry out of any byte whose high nibble is 3.
  constexpr std::uint64_t frame_mask = 0xFFF0F0F0F0F0FFFFu;
  constexpr std::uint64_t frame = 0x2030303030300A20u;
  constexpr std::uint64_t digit_nibbles = 0x00F0F0F0F0F00000u;
  constexpr std::uint64_t threes = 0x0030303030300000u;
  constexpr std::uint64_t sixes = 0x0006060606060000u;
  return (((word & frame_mask) ^ frame) | (((word + sixes) & digit_nibbles) ^ threes)) == 0;
}

}  // namespace

std::size_t Reader::read_numbers(std::int32_t* out, std::size_t max, Scan& last) {
  // Records are short: the loop works on a local cursor while the block
  // holds a whole one, reads up to eight digits at once, and leaves block
  // ends and longer numbers to the slow path.
  constexpr std::ptrdiff_t longest_fast_record = 12;
  const char* p = pos_;
  std::size_t count = 0;
  while (count < max) {
    const char* end = end_;
    // The common record of a sample list: after the " \n" ending the record
    // before, five digits and a space. Checking for it whole lets the cursor
    // step by seven without waiting for the digits to be examined.
    while (count < max && end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (!is_five_digit_record(word)) break;
      // The five digits moved to the top bytes, zeros below them.
      std::uint64_t digits = ((word << 8) & 0xFFFFFFFFFF000000u) - 0x3030303030000000u;
      out[count++] = static_cast<std::int32_t>(eight_digit_value(digits));
      p += 7;
    }
    if (count == max) break;
    while (p < end && is_blank(*p)) ++p;
    if (end - p > longest_fast_record) {
      const char* q = p;
      bool negative = *q == '-';
      if (negative || *q == '+') ++q;
      std::uint64_t word;
      std::memcpy(&word, q, sizeof word);
      int digits = leading_digits(word);
      if (digits > 0 && digits < 8) {
        std::uint32_t magnitude = digits_value(word, digits);
        out[count++] = negative ? -static_cast<std::int32_t>(magnitude)
                                : static_cast<std::int32_t>(magnitude);
        p = q + digits;
        continue;
      }
    }
    pos_ = p;
    last = next_number_slow(out[count]);
    p = pos_;
    if (last != Scan::number) return count;
    ++count;
  }
  pos_ = p;
  return count;
}

Scan Reader::next_number_slow(std::int32_t& value) {
  for (;;) {
    if (pos_ == end_ && !fill()) return read_errno_ ? Scan::read_error : Scan::end;
    if (!is_blank(*pos_)) break;
    ++pos_;
  }
  bad_line_ = line_at(pos_);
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
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bad_line_);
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

namespace {

// "00" "01" … "99".
constexpr auto digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

}  // namespace

// The seven bytes of the record of each sample from 10000 to 99999, its five
// digits, a space and a line feed, made the first time the sample is written.
// Audio samples stay near the zero line, so the few thousand in use stay in
// the cache and a record costs one load and one store.
class FiveDigitRecords {
 public:
  std::uint64_t operator[](std::uint32_t offset) {
    std::uint64_t& record = records_[offset];
    if (record == 0) record = make(offset + 10000);
    return record;
  }

 private:
  static std::uint64_t make(std::uint32_t value) {
    char bytes[8] = {};
    std::uint32_t high = value / 100;
    bytes[0] = static_cast<char>('0' + high / 100);
    std::memcpy(bytes + 1, &digit_pairs[2 * (high % 100)], 2);
    std::memcpy(bytes + 3, &digit_pairs[2 * (value % 100)], 2);
    bytes[5] = ' ';
    bytes[6] = '\n';
    std::uint64_t record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
  }

  std::unique_ptr<std::uint64_t[]> records_ = std::make_unique<std::uint64_t[]>(90000);
};

void Writer::put_records(const std::int32_t* samples, std::size_t count) {
  static FiveDigitRecords five_digit_records;
  constexpr std::ptrdiff_t longest_record = 13;
  char* p = pos_;
  for (std::size_t i = 0; i < count; ++i) {
    if (buffer_end_ - p < longest_record) {
      pos_ = p;
      flush();
      p = pos_;
    }
    std::int32_t sample = samples[i];
    auto offset = static_cast<std::uint32_t>(sample) - 10000u;
    if (offset < 90000u) {
      std::uint64_t record = five_digit_records[offset];
      std::memcpy(p, &record, sizeof record);  // the eighth byte is overwritten next
      p += 7;
    } else {
      p = std::to_chars(p, buffer_end_, sample).ptr;
      p[0] = ' ';
      p[1] = '\n';
      p += 2;
    }
  }
  pos_ = p;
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
