// The sizes of block the readers of numbers are tried with: ones that put
// block ends everywhere in short inputs, and the real one.
#pragma once

#include <cstddef>

#include "effects/file_io.h"

namespace testing_support {

inline constexpr std::size_t block_sizes[] = {1, 2, 3, 7, 8, 9, 10, 16, 17, effects::default_block_size};

}  // namespace testing_support
