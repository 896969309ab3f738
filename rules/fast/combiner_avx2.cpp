// The summing and encoding on processors with AVX2 (the kernels sum_steps and
// encode_samples of Path::avx2): eight steps a step, each step's sum held in
// a register while the lists are added into it, so that a value costs one
// load and an add, and a sum one store; and the encoding of fast/combiner.h
// compiled for AVX2, four values a step. Only the functions marked for AVX2
// use it, so the programs still run on any x86-64.
//
// bench/combine_bench shows the gain: BM_SumSteps/2 against BM_SumSteps/3,
// the row-by-row loop compiled for AVX2, and BM_SumSteps/1 without AVX2;
// BM_EncodeSamples/2 against BM_EncodeSamples/1.
#include <immintrin.h>

#include "rules/fast/combiner.h"

namespace rules {
namespace {

// Adds values[0 … 8) to the four sums of `low` and the four of `high`.
__attribute__((target("avx2"))) inline void add_eight(const std::int32_t* values, __m256i& low, __m256i& high) {
  low = _mm256_add_epi64(low, _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values))));
  high = _mm256_add_epi64(high, _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 4))));
}

}  // namespace

__attribute__((target("avx2"))) void sum_steps_avx2(const std::int32_t* rows, std::size_t stride, std::size_t lists,
                                                    std::size_t count, std::int64_t bias, std::int64_t* sums) {
  std::size_t j = 0;
  for (; j + 8 <= count; j += 8) {
    __m256i low = _mm256_set1_epi64x(-bias);
    __m256i high = low;
    const std::int32_t* row = rows + j;
    std::size_t k = 0;
    for (; k + 2 <= lists; k += 2, row += 2 * stride) {
      add_eight(row, low, high);
      add_eight(row + stride, low, high);
    }
    if (k < lists) add_eight(row, low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + j), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + j + 4), high);
  }
  fast::sum_rows(rows + j, stride, lists, count - j, bias, sums + j);
}

__attribute__((target("avx2"))) std::int64_t encode_samples_avx2(const std::int64_t* values, std::size_t count,
                                                                 char* out) {
  return fast::encode_by_flips(values, count, out);
}

}  // namespace rules
