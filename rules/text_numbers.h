// Decimal integers in text, scanned the way "%d" scans them: white space
// skipped, an optional sign, then digits. Both record formats are made of
// them (voice_file.h, sample_list.h).
#pragma once

#include <cstdint>

#include "rules/blocks.h"

namespace rules {

// What scanning one integer found.
enum class Scan { number, end, not_a_number, read_error };

// The white space "%d" skips.
inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Scans one integer, one byte at a time across block ends; the reader then
// stands right after its last digit. Anything else, or a number outside the
// 32-bit range, is Scan::not_a_number: `value` is left as it was and the
// reader notes the text for failure().
Scan next_number(BlockReader& reader, std::int32_t& value);

}  // namespace rules
