// The transition on processors with AVX2 (the kernels draw_run and
// new_transition of Path::avx2): the rows of fast/transition.h, and their
// runs drawn with the operations of transition_sse2.cpp on four lanes
// instead of two, eight samples a step, restating sample_at() as those do and
// with no hold to the 32-bit range either. Only the functions marked for AVX2
// use it, so the programs still run on any x86-64.
//
// bench/transition_bench shows the gain: BM_TransitionInRuns/8/1/0 against
// BM_TransitionInRuns/8/0/0 without AVX2, and /481/1/0 against /481/0/0 on
// tones of many counts.
#include <immintrin.h>

#include "rules/fast/transition.h"

namespace rules {
namespace {

// Four samples.
template <bool subtract>
__attribute__((target("avx2"))) inline void draw_four(const double* e, __m256d bases, __m256d halves,
                                                      std::int32_t* out) {
  __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(e), halves)));
  __m256d sample = subtract ? _mm256_sub_pd(bases, v) : _mm256_add_pd(bases, v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(sample));
}

template <bool subtract>
__attribute__((target("avx2"))) void draw_run_eight_at_a_time(const double* e, std::size_t count, double base,
                                                              float half, std::int32_t* out) {
  std::size_t j = 0;
  const __m256d halves = _mm256_set1_pd(static_cast<double>(half));
  const __m256d bases = _mm256_set1_pd(base);
  for (; j + 8 <= count; j += 8) {
    draw_four<subtract>(e + j, bases, halves, out + j);
    draw_four<subtract>(e + j + 4, bases, halves, out + j + 4);
  }
  if (j + 4 <= count) {
    draw_four<subtract>(e + j, bases, halves, out + j);
    j += 4;
  }
  for (; j < count; ++j) out[j] = sample_at(e[j], base, half, subtract);
}

}  // namespace

void draw_run_avx2(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out) {
  if (subtract) {
    draw_run_eight_at_a_time<true>(e, count, base, half, out);
  } else {
    draw_run_eight_at_a_time<false>(e, count, base, half, out);
  }
}

std::unique_ptr<Transition> new_transition_avx2(TransitionMemory memory) {
  return std::make_unique<fast::FastTransition<draw_run_avx2>>(memory);
}

}  // namespace rules
