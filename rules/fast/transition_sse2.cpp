// The transition on every x86-64 processor (the kernels draw_run and
// new_transition of Path::sse2): the rows of fast/transition.h, and their
// runs two samples a step with SSE2 rather than one, where draw_run_plain()
// takes sample_at() for each.
//
// The lanes restate sample_at() in vector instructions, since the scalar
// function cannot be called on a register: the rule's IEEE operations in its
// order (v = e * half rounded to single precision, then base + v or
// base - v, truncated), so the samples are the same; the tests and the
// fuzzers prove them equal to sample_at(). A sample lies between prev and
// amp, since |half| is at most half the step and e[j] at most 1, so the hold
// of to_sample() to the 32-bit range never changes one and is left out.
//
// bench/transition_bench shows the gain: BM_TransitionInRuns/8/0/0 against
// BM_Transition/8/0, one sample at a time, and BM_TransitionPlain/8.
#include <emmintrin.h>

#include "rules/fast/transition.h"

namespace rules {
namespace {

template <bool subtract>
void draw_run_two_at_a_time(const double* e, std::size_t count, double base, float half, std::int32_t* out) {
  std::size_t j = 0;
  const __m128d halves = _mm_set1_pd(static_cast<double>(half));
  const __m128d bases = _mm_set1_pd(base);
  for (; j + 2 <= count; j += 2) {
    __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(e + j), halves)));
    __m128d sample = subtract ? _mm_sub_pd(bases, v) : _mm_add_pd(bases, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_cvttpd_epi32(sample));
  }
  if (j < count) out[j] = sample_at(e[j], base, half, subtract);
}

}  // namespace

void draw_run_sse2(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out) {
  if (subtract) {
    draw_run_two_at_a_time<true>(e, count, base, half, out);
  } else {
    draw_run_two_at_a_time<false>(e, count, base, half, out);
  }
}

std::unique_ptr<Transition> new_transition_sse2(TransitionMemory memory) {
  return std::make_unique<fast::FastTransition<draw_run_sse2>>(memory);
}

}  // namespace rules
