#include "effects/piece_start.h"

#include <algorithm>
#include <cstring>

namespace effects {

bool copy_piece_start(rules::BlockReader& from, rules::BlockWriter& out, PieceStart& start) {
  do {
    std::size_t size = static_cast<std::size_t>(from.block_end() - from.cursor());
    if (start.bytes < static_cast<std::int64_t>(start.header.size())) {
      std::size_t head = std::min(size, start.header.size() - static_cast<std::size_t>(start.bytes));
      std::memcpy(start.header.data() + start.bytes, from.cursor(), head);
    }
    out.write(from.cursor(), size);
    start.bytes += static_cast<std::int64_t>(size);
    from.advance_to(from.block_end());
  } while (from.next_block());
  return !from.read_failed();
}

}  // namespace effects
