#include "effects/memory.h"

#include <sys/mman.h>

namespace effects {

void advise_huge_page(void* start, std::size_t bytes) { ::madvise(start, bytes, MADV_HUGEPAGE); }

}  // namespace effects
