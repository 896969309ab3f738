// What the processor offers the fast paths beyond the x86-64 baseline.
#pragma once

namespace pipeline {

// Whether the AVX2 paths are taken: the processor has AVX2. The paths give
// the same results as the SSE2 and plain ones; tests turn this off to check
// those too.
#if defined(__x86_64__)
inline bool use_avx2 = __builtin_cpu_supports("avx2");
#else
inline bool use_avx2 = false;
#endif

}  // namespace pipeline
