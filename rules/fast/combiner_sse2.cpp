// The summing and encoding on every x86-64 processor (the kernels sum_steps
// and encode_samples of Path::sse2): the loops of fast/combiner.h, which the
// compiler takes two to four values a step with SSE2.
//
// bench/combine_bench shows the gain: BM_SumSteps/1 against BM_SumSteps/0,
// the plain statement, and BM_EncodeSamples/1 against BM_EncodeSamples/0.
#include <emmintrin.h>

#include "rules/fast/combiner.h"

namespace rules {
namespace {

constexpr auto shape_16 = fast::frame_shape<16>();

// The vectors of fast::sum_frames_with(), 16 bytes wide.
struct Sse2Frames {
  struct Vector {
    __m128i bytes;
  };
  static constexpr std::size_t width = 16;
  static Vector ones() { return {_mm_set1_epi8(-1)}; }
  static Vector zero() { return {_mm_setzero_si128()}; }
  static Vector less_zero_digit(const char* p) {
    return {_mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'))};
  }
  static Vector shaped(Vector x, int v) {
    const __m128i floor = _mm_load_si128(reinterpret_cast<const __m128i*>(shape_16.floor[v]));
    const __m128i expected = _mm_load_si128(reinterpret_cast<const __m128i*>(shape_16.expected[v]));
    return {_mm_cmpeq_epi8(_mm_max_epu8(x.bytes, floor), expected)};
  }
  static Vector both(Vector a, Vector b) { return {_mm_and_si128(a.bytes, b.bytes)}; }
  static Vector add(Vector a, Vector b) { return {_mm_add_epi8(a.bytes, b.bytes)}; }
  static void widen_into(Vector a, std::uint16_t* out) {
    auto* low = reinterpret_cast<__m128i*>(out);
    auto* high = reinterpret_cast<__m128i*>(out + 8);
    _mm_store_si128(low, _mm_add_epi16(_mm_load_si128(low), _mm_unpacklo_epi8(a.bytes, _mm_setzero_si128())));
    _mm_store_si128(high, _mm_add_epi16(_mm_load_si128(high), _mm_unpackhi_epi8(a.bytes, _mm_setzero_si128())));
  }
  static void store(Vector a, std::uint8_t* out) { _mm_store_si128(reinterpret_cast<__m128i*>(out), a.bytes); }
  static bool all(Vector a) { return _mm_movemask_epi8(a.bytes) == 0xFFFF; }
  template <class Digit>
  static void values_of(const Digit* digits, std::int64_t bias, std::int64_t* sums) {
    fast::values_by_place(digits, width, bias, sums);
  }
};

}  // namespace

std::size_t sum_frames_sse2(const char* const* frames, std::size_t lists, std::size_t count, std::int64_t bias,
                            std::int64_t* sums) {
  return fast::sum_frames_with<Sse2Frames>(frames, lists, count, bias, sums);
}

void sum_steps_sse2(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                    std::int64_t bias, std::int64_t* sums) {
  fast::sum_rows(rows, stride, lists, count, bias, sums);
}

std::int64_t encode_samples_sse2(const std::int64_t* values, std::size_t count, char* out) {
  return fast::encode_by_flips(values, count, out);
}

}  // namespace rules
