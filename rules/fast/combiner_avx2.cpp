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

constexpr auto shape_32 = fast::frame_shape<32>();

// The vectors of fast::sum_frames_with(), 32 bytes wide.
struct Avx2Frames {
  // A struct, so that the vectors of the shared steps are never a return
  // value of their own.
  struct Vector {
    __m256i bytes;
  };
  static constexpr std::size_t width = 32;
  __attribute__((target("avx2"))) static Vector ones() { return {_mm256_set1_epi8(-1)}; }
  __attribute__((target("avx2"))) static Vector zero() { return {_mm256_setzero_si256()}; }
  __attribute__((target("avx2"))) static Vector less_zero_digit(const char* p) {
    return {_mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8('0'))};
  }
  __attribute__((target("avx2"))) static Vector shaped(Vector x, int v) {
    const __m256i floor = _mm256_load_si256(reinterpret_cast<const __m256i*>(shape_32.floor[v]));
    const __m256i expected = _mm256_load_si256(reinterpret_cast<const __m256i*>(shape_32.expected[v]));
    return {_mm256_cmpeq_epi8(_mm256_max_epu8(x.bytes, floor), expected)};
  }
  __attribute__((target("avx2"))) static Vector both(Vector a, Vector b) {
    return {_mm256_and_si256(a.bytes, b.bytes)};
  }
  __attribute__((target("avx2"))) static Vector add(Vector a, Vector b) { return {_mm256_add_epi8(a.bytes, b.bytes)}; }
  __attribute__((target("avx2"))) static void widen_into(Vector a, std::uint16_t* out) {
    auto* low = reinterpret_cast<__m256i*>(out);
    auto* high = reinterpret_cast<__m256i*>(out + 16);
    _mm256_store_si256(low,
                       _mm256_add_epi16(_mm256_load_si256(low), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a.bytes))));
    _mm256_store_si256(
        high, _mm256_add_epi16(_mm256_load_si256(high), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a.bytes, 1))));
  }
  __attribute__((target("avx2"))) static void store(Vector a, std::uint8_t* out) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), a.bytes);
  }
  __attribute__((target("avx2"))) static bool all(Vector a) { return _mm256_movemask_epi8(a.bytes) == -1; }

  // fast::values_by_place() eight records at a time, each digit's sums
  // gathered from its place in the frames, 7 r + 2 + i for record r.
  template <class Digit>
  __attribute__((target("avx2"))) static void values_of(const Digit* digits, std::int64_t bias, std::int64_t* sums) {
    constexpr int scale = sizeof(Digit);
    const __m256i mask = _mm256_set1_epi32(scale == 1 ? 0xFF : 0xFFFF);
    const __m256i bias_lanes = _mm256_set1_epi64x(bias);
    for (std::size_t r = 0; r < width; r += 8) {
      const int first = static_cast<int>(r * five_digit_frame) + 2;
      __m256i places =
          _mm256_setr_epi32(first, first + 7, first + 14, first + 21, first + 28, first + 35, first + 42, first + 49);
      __m256i value = _mm256_setzero_si256();
      for (int i = 0; i < 5; ++i) {
        const __m256i digit =
            _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(digits), places, scale), mask);
        value = _mm256_add_epi32(_mm256_mullo_epi32(value, _mm256_set1_epi32(10)), digit);
        places = _mm256_add_epi32(places, _mm256_set1_epi32(1));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + r),
                          _mm256_sub_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(value)), bias_lanes));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + r + 4),
                          _mm256_sub_epi64(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(value, 1)), bias_lanes));
    }
  }
};

}  // namespace

__attribute__((target("avx2"))) std::size_t sum_frames_avx2(const char* const* frames, std::size_t lists,
                                                            std::size_t count, std::int64_t bias, std::int64_t* sums) {
  return fast::sum_frames_with<Avx2Frames>(frames, lists, count, bias, sums);
}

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
