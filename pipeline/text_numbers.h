// Decimal integers in text, scanned the way "%d" scans them: white space
// skipped, an optional sign, then digits. Both record formats are made of
// them (voice_file.h, sample_list.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pipeline/file_io.h"

namespace pipeline {

// What scanning one integer found.
enum class Scan { number, end, not_a_number, read_error };

// The white space "%d" skips.
inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Scans one integer; the reader then stands right after its last digit.
// Anything else, or a number outside the 32-bit range, is Scan::not_a_number:
// `value` is left as it was and the reader notes the text for failure().
Scan next_number(Reader& reader, std::int32_t& value);

// The same, one byte at a time across block ends; the path every input can
// take, which the fast paths below leave their hard cases to.
Scan next_number_careful(Reader& reader, std::int32_t& value);

// The word-at-a-time scanning loads eight bytes into an integer and expects
// the first of them in its lowest byte.
static_assert(std::endian::native == std::endian::little);

namespace word {

inline constexpr std::uint64_t zeros = 0x3030303030303030u;  // '0' in every byte

// How many of the 8 bytes of `w`, from the first, are digits.
inline int leading_digits(std::uint64_t w) {
  constexpr std::uint64_t high_nibbles = 0xF0F0F0F0F0F0F0F0u;
  // A digit is 0x30 … 0x39: its high nibble is 3 before and after adding 6.
  // A carry out of a byte only disturbs bytes after it, never the first
  // non-digit.
  std::uint64_t non_digits = ((w & high_nibbles) ^ zeros) |
                             (((w + 0x0606060606060606u) & high_nibbles) ^ zeros);
  return non_digits == 0 ? 8 : std::countr_zero(non_digits) / 8;
}

// The value of eight digit values (0 … 9), one a byte, the first in the
// lowest byte.
inline std::uint32_t eight_digit_value(std::uint64_t digits) {
  // Pairs of digits, then pairs of pairs, combined by multiplication.
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t mask = 0x000000FF000000FFu;
  constexpr std::uint64_t mul1 = 100 + (1000000ull << 32);
  constexpr std::uint64_t mul2 = 1 + (10000ull << 32);
  return static_cast<std::uint32_t>((((digits & mask) * mul1) + (((digits >> 16) & mask) * mul2)) >> 32);
}

// The value of the first `count` (1 … 7) bytes of `w`, all digits.
inline std::uint32_t digits_value(std::uint64_t w, int count) {
  // Shift the digits to the top and fill below them with '0's, making an
  // eight-digit number.
  w = (w << (8 * (8 - count))) | (zeros >> (8 * count));
  return eight_digit_value(w - zeros);
}

}  // namespace word

// The bytes scan_short_number() may look at: a sign and one word.
inline constexpr std::ptrdiff_t short_number_reach = 1 + sizeof(std::uint64_t);

// The number of one to seven digits, with an optional sign, that starts at
// `p`, read in one word; returns the byte after its last digit, or nullptr
// when the number is longer or is not one, for the careful path to decide.
// A number of at most seven digits cannot overflow, and the byte after it
// lies within the word, so the number surely ends there. Requires
// short_number_reach bytes from `p`.
//
// Measured on 10 lists of 60 s (bench/pipeline): this and the five-digit
// frame of sample_list.cpp took the combiner from 300 ms to 136 ms, against
// a loop over the bytes.
inline const char* scan_short_number(const char* p, std::int32_t& value) {
  bool negative = *p == '-';
  const char* q = p + (negative || *p == '+');
  std::uint64_t w;
  std::memcpy(&w, q, sizeof w);
  int digits = word::leading_digits(w);
  if (digits == 0 || digits == 8) return nullptr;
  auto magnitude = static_cast<std::int32_t>(word::digits_value(w, digits));
  value = negative ? -magnitude : magnitude;
  return q + digits;
}

}  // namespace pipeline
