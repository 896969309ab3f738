// The fast path of reading voice files (voice_file.cpp states the rule), in
// voice_file_sse2.cpp.
#pragma once

#include "rules/blocks.h"
#include "rules/voice_file.h"

namespace rules {

// read_pair_plain() on every x86-64 processor (the kernel read_pair of
// Path::sse2 and Path::avx2).
PairScan read_pair_sse2(BlockReader& file, Pair& pair);

}  // namespace rules
