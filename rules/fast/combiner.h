// The fast paths of the combiner's summing and encoding (combiner.cpp states
// both rules), the kernels sum_steps and encode_samples of Path::sse2 and
// Path::avx2: the steps summed list by list in loops that the compiler takes
// several values a step (combiner_sse2.cpp), or with AVX2 eight steps held in
// registers while every list is added in (combiner_avx2.cpp); and the
// encoding done without its table, because the sign table is the high byte
// with its top bit flipped.
//
// bench/combine_bench shows the gain: BM_SumSteps/0 (the plain statement)
// against BM_SumSteps/1 (without AVX2) and BM_SumSteps/2 (with AVX2); the
// encoding, BM_EncodeSamples/0 (plain, with the table) against
// BM_EncodeSamples/1 and BM_EncodeSamples/2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/encoding.h"

namespace rules {

// sum_steps_plain() and encode_samples_plain() on every x86-64 processor and
// on those with AVX2.
void sum_steps_sse2(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                    std::int64_t bias, std::int64_t* sums);
void sum_steps_avx2(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                    std::int64_t bias, std::int64_t* sums);
std::int64_t encode_samples_sse2(const std::int64_t* values, std::size_t count, char* out);
std::int64_t encode_samples_avx2(const std::int64_t* values, std::size_t count, char* out);

namespace fast {

// A whole sample is the held value with bit 15 flipped.
inline constexpr bool sign_table_flips_the_top_bit = [] {
  for (int i = 0; i < 256; ++i) {
    if (sign_table[i] != (i ^ 0x80)) return false;
  }
  return true;
}();
static_assert(sign_table_flips_the_top_bit);

// Row by row, each pass a loop the compiler takes several values a step.
[[gnu::always_inline]] inline void sum_rows(const std::int32_t* rows, std::size_t stride, std::size_t lists,
                                            std::size_t count, std::int64_t bias, std::int64_t* sums) {
  for (std::size_t j = 0; j < count; ++j) sums[j] = rows[j] - bias;
  for (std::size_t k = 1; k < lists; ++k) {
    const std::int32_t* row = rows + k * stride;
    for (std::size_t j = 0; j < count; ++j) sums[j] += row[j];
  }
}

// encode_samples_plain() with the flip instead of the table, a loop the
// compiler takes several values a step.
[[gnu::always_inline]] inline std::int64_t encode_by_flips(const std::int64_t* values, std::size_t count, char* out) {
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t value = values[i];
    std::int64_t held = held_value(value);
    clipped += held != value;
    auto sample = static_cast<std::uint16_t>(held ^ 0x8000);
    out[2 * i] = static_cast<char>(sample & 0xff);
    out[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  return clipped;
}

}  // namespace fast
}  // namespace rules
