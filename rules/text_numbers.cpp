#include "rules/text_numbers.h"

#include <algorithm>

namespace rules {

Scan next_number(BlockReader& reader, std::int32_t& value) {
  // The byte at the cursor, reading the next block when this one is used up.
  auto at_byte = [&reader] { return reader.cursor() != reader.block_end() || reader.next_block(); };
  auto step = [&reader] { reader.advance_to(reader.cursor() + 1); };

  for (;; step()) {
    if (!at_byte()) return reader.read_failed() ? Scan::read_error : Scan::end;
    if (!is_blank(*reader.cursor())) break;
  }
  reader.mark_bad_text(reader.cursor());
  bool negative = *reader.cursor() == '-';
  if (negative || *reader.cursor() == '+') step();
  // The magnitude stops growing past the 32-bit range; such a number is text.
  constexpr std::uint64_t too_large = 2147483649u;
  std::uint64_t magnitude = 0;
  bool any_digit = false;
  for (; at_byte() && is_digit(*reader.cursor()); step()) {
    magnitude = std::min(magnitude * 10 + static_cast<std::uint64_t>(*reader.cursor() - '0'), too_large);
    any_digit = true;
  }
  if (reader.read_failed()) return Scan::read_error;
  std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (!any_digit || magnitude > limit) return Scan::not_a_number;
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return Scan::number;
}

}  // namespace rules
