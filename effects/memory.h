// Hints to the kernel about memory.
#pragma once

#include <cstddef>

namespace effects {

// Asks that [start, start + bytes), which must be aligned to a huge page and
// span whole ones, be backed by huge pages: the first use of each part is
// then not a page fault of its own. A hint only; it may do nothing.
void advise_huge_page(void* start, std::size_t bytes);

}  // namespace effects
