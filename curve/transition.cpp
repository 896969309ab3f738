#include "curve/transition.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdlib>
#include <new>
#include <sys/mman.h>

#include "pipeline/cpu.h"

namespace curve {
namespace {

// out[j] = to_sample(base ± float(e[j] * half)) for j < count: one half of a
// transition, with its values in a straight run. Two samples a step with
// SSE2, doing the scalar rule's IEEE operations in its order, so the samples
// are the same; the clamp to the 32-bit range is min and max before the
// truncation. Measured with bench/transition_bench: 490 to 620 M samples/s
// (BM_TransitionInRuns) against 280 to 315 M one sample at a time.
template <bool subtract>
void draw_run_sse2(const double* e, std::size_t count, double base, float half, std::int32_t* out) {
  std::size_t j = 0;
#if defined(__SSE2__)
  const __m128d halves = _mm_set1_pd(static_cast<double>(half));
  const __m128d bases = _mm_set1_pd(base);
  const __m128d highest = _mm_set1_pd(2147483647.0);
  const __m128d lowest = _mm_set1_pd(-2147483648.0);
  for (; j + 2 <= count; j += 2) {
    __m128d v = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_loadu_pd(e + j), halves)));
    __m128d sample = subtract ? _mm_sub_pd(bases, v) : _mm_add_pd(bases, v);
    sample = _mm_max_pd(_mm_min_pd(sample, highest), lowest);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_cvttpd_epi32(sample));
  }
#endif
  for (; j < count; ++j) {
    float v = static_cast<float>(e[j] * half);
    out[j] = to_sample(subtract ? base - static_cast<double>(v) : base + static_cast<double>(v));
  }
}

#if defined(__x86_64__)
// Four samples of draw_run_avx2(), clamped or not.
template <bool subtract, bool clamp>
__attribute__((target("avx2"))) inline void draw_four(const double* e, __m256d bases, __m256d halves,
                                                     std::int32_t* out) {
  __m256d v = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(e), halves)));
  __m256d sample = subtract ? _mm256_sub_pd(bases, v) : _mm256_add_pd(bases, v);
  if constexpr (clamp) {
    sample = _mm256_max_pd(_mm256_min_pd(sample, _mm256_set1_pd(2147483647.0)), _mm256_set1_pd(-2147483648.0));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(sample));
}

// draw_run_sse2() eight samples a step, for processors with AVX2 (chosen at
// run time): the same operations on four lanes instead of two. A sample lies
// between base - |half| and base + |half|, since |e[j]| <= 1; where both are
// inside the 32-bit range, the clamp changes nothing and is left out.
// Measured with bench/transition_bench (BM_TransitionInRuns): 650 to 780 M
// samples/s, against 570 to 640 M four a step with the clamp.
template <bool subtract, bool clamp>
__attribute__((target("avx2"))) void draw_run_avx2(const double* e, std::size_t count, double base, float half,
                                                   std::int32_t* out) {
  std::size_t j = 0;
  const __m256d halves = _mm256_set1_pd(static_cast<double>(half));
  const __m256d bases = _mm256_set1_pd(base);
  for (; j + 8 <= count; j += 8) {
    draw_four<subtract, clamp>(e + j, bases, halves, out + j);
    draw_four<subtract, clamp>(e + j + 4, bases, halves, out + j + 4);
  }
  if (j + 4 <= count) {
    draw_four<subtract, clamp>(e + j, bases, halves, out + j);
    j += 4;
  }
  draw_run_sse2<subtract>(e + j, count - j, base, half, out + j);
}

template <bool subtract>
void draw_run_avx2_for(const double* e, std::size_t count, double base, float half, std::int32_t* out) {
  if (std::abs(base) + std::abs(static_cast<double>(half)) < 2147483647.0) {
    draw_run_avx2<subtract, false>(e, count, base, half, out);
  } else {
    draw_run_avx2<subtract, true>(e, count, base, half, out);
  }
}
#endif

template <bool subtract>
void draw_run_for(const double* e, std::size_t count, double base, float half, std::int32_t* out) {
#if defined(__x86_64__)
  if (pipeline::use_avx2) return draw_run_avx2_for<subtract>(e, count, base, half, out);
#endif
  draw_run_sse2<subtract>(e, count, base, half, out);
}

// A kept row: positions 1 … R, then positions H … 1.
void fill_row(double* table, std::int32_t n) {
  double tau = tau_for(n);
  std::int32_t H = n / 2;
  std::int32_t R = n - H;
  for (std::int32_t i = 1; i <= R; ++i) table[i - 1] = exp_at(i, tau);
  for (std::int32_t j = 0; j < H; ++j) table[R + j] = table[H - 1 - j];
}

// The short rows, counts 2 … short_count, fill one page of 2 MiB, which the
// kernel is asked to give at once: the first use of each row is then not a
// page fault of its own.
constexpr std::size_t huge_page = std::size_t{2} << 20;
static_assert(sizeof(double) * (Exponentials::short_count - 1) * Exponentials::short_count <= huge_page);

}  // namespace

Exponentials::Exponentials()
    : short_rows_(static_cast<double*>(std::aligned_alloc(huge_page, huge_page))),
      long_rows_(std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(long_slots) * max_cached_count)) {
  if (!short_rows_) throw std::bad_alloc();
  ::madvise(short_rows_.get(), huge_page, MADV_HUGEPAGE);
}

Exponentials::Row Exponentials::for_count(std::int32_t n) {
  Row row;
  double* table;
  if (n <= short_count) {
    table = short_rows_.get() + static_cast<std::size_t>(n - 2) * short_count;
    if (!short_filled_[n]) {
      fill_row(table, n);
      short_filled_[n] = true;
    }
  } else if (n <= max_cached_count) {
    int slot = n % long_slots;
    table = long_rows_.get() + static_cast<std::size_t>(slot) * max_cached_count;
    if (long_counts_[slot] != n) {
      fill_row(table, n);
      long_counts_[slot] = n;
    }
  } else {
    row.tau_ = tau_for(n);
    return row;
  }
  row.table_ = table;
  row.descending_ = table + (n - n / 2);
  return row;
}

void draw_run(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out) {
  if (subtract) {
    draw_run_for<true>(e, count, base, half, out);
  } else {
    draw_run_for<false>(e, count, base, half, out);
  }
}

}  // namespace curve
