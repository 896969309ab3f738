// Which fast paths the programs take: the one choice, made once at the start,
// behind every dispatch point (read_samples(), write_records(),
// curve::VoiceDrawer, combine::sum_steps(), combine::encode_samples()).
#pragma once

namespace pipeline {

// Whether the AVX2 paths are taken: the processor has AVX2. The paths give
// the same results as the paths without AVX2 and as the plain statements of
// the rules; tests turn this off to check those too. A build without the
// fast paths (ORVEK_FAST_PATHS 0: -DORVEK_PLAIN=ON, or a processor other than
// x86-64) has nothing to choose.
#if ORVEK_FAST_PATHS
inline bool use_avx2 = __builtin_cpu_supports("avx2");
#else
inline bool use_avx2 = false;
#endif

}  // namespace pipeline
