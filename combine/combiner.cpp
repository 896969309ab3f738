#include "combine/combiner.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "combine/encoding.h"
#include "pipeline/cpu.h"
#include "pipeline/sample_list.h"

namespace combine {
namespace {

// The plain loops below are compiled twice: for every x86-64, and for
// processors with AVX2 (chosen at run time), where the compiler takes them
// four values a step. The body is the same, so are the results. The sums
// have a loop of their own for AVX2, which adds in the same integers.

// sums[j] = rows[j] + rows[stride + j] + … (one term a list) - bias, for
// j < count: row by row, each pass a loop the compiler takes several values
// a step.
[[gnu::always_inline]] inline void sum_columns_loop(const std::int32_t* rows, std::size_t stride, std::size_t lists,
                                                    std::size_t count, std::int64_t bias, std::int64_t* sums) {
  for (std::size_t j = 0; j < count; ++j) sums[j] = rows[j] - bias;
  for (std::size_t k = 1; k < lists; ++k) {
    const std::int32_t* row = rows + k * stride;
    for (std::size_t j = 0; j < count; ++j) sums[j] += row[j];
  }
}

// Holds each value to 0 … 65535 and writes it with bit 15 flipped, which is
// the sign table's encoding; returns how many were held.
[[gnu::always_inline]] inline std::int64_t encode_loop(const std::int64_t* values, std::size_t count, char* out) {
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t value = values[i];
    std::int64_t held = value < lowest_value ? lowest_value : value > highest_value ? highest_value : value;
    clipped += held != value;
    auto sample = static_cast<std::uint16_t>(held ^ 0x8000);
    out[2 * i] = static_cast<char>(sample & 0xff);
    out[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  return clipped;
}

#if defined(__x86_64__)
// Adds values[0 … 8) to the four sums of `low` and the four of `high`.
__attribute__((target("avx2"))) inline void add_eight(const std::int32_t* values, __m256i& low, __m256i& high) {
  low = _mm256_add_epi64(low, _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values))));
  high = _mm256_add_epi64(high, _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 4))));
}

// sum_columns_loop() eight columns a step, with AVX2: each column's sum stays
// in a register while the rows are added into it, so a value costs one load
// and an add, and a sum one store.
__attribute__((target("avx2"))) void sum_columns_avx2(const std::int32_t* rows, std::size_t stride,
                                                      std::size_t lists, std::size_t count, std::int64_t bias,
                                                      std::int64_t* sums) {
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
  sum_columns_loop(rows + j, stride, lists, count - j, bias, sums + j);
}

__attribute__((target("avx2"))) std::int64_t encode_avx2(const std::int64_t* values, std::size_t count, char* out) {
  return encode_loop(values, count, out);
}
#endif

void sum_columns(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                 std::int64_t bias, std::int64_t* sums) {
#if defined(__x86_64__)
  if (pipeline::use_avx2) return sum_columns_avx2(rows, stride, lists, count, bias, sums);
#endif
  sum_columns_loop(rows, stride, lists, count, bias, sums);
}

}  // namespace

std::int64_t encode_samples(const std::int64_t* values, std::size_t count, char* out) {
#if defined(__x86_64__)
  if (pipeline::use_avx2) return encode_avx2(values, count, out);
#endif
  return encode_loop(values, count, out);
}

std::string samples_text(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " sample" : " samples");
}

CombineResult combine_lists(std::span<pipeline::Reader> lists, std::int64_t bias,
                            pipeline::Writer& out) {
  // A batch of steps at a time: each list is scanned into its own row in one
  // tight loop, then the rows are summed column by column.
  constexpr std::size_t batch = 4096;
  CombineResult result;
  SampleEncoder encoder(out);
  std::vector<std::int32_t> rows(lists.size() * batch);
  result.lists.resize(lists.size());
  std::vector<bool> live(lists.size(), true);
  std::vector<std::int64_t> sums(batch);
  for (;;) {
    pipeline::Scan last = pipeline::Scan::number;
    std::size_t steps = pipeline::read_samples(lists[0], rows.data(), batch, last);
    result.lists[0].records += static_cast<std::int64_t>(steps);
    if (steps > 0) result.lists[0].last_value = rows[steps - 1];
    bool first_ended = steps < batch;
    if (first_ended && last != pipeline::Scan::end) {
      result.failures.push_back(lists[0].failure());
      result.lists[0].broken = true;
    }
    for (std::size_t k = 1; k < lists.size(); ++k) {
      std::int32_t* row = rows.data() + k * batch;
      std::size_t got = 0;
      if (live[k]) {
        got = pipeline::read_samples(lists[k], row, steps, last);
        if (got < steps) {
          live[k] = false;
          if (last != pipeline::Scan::end) {
            result.failures.push_back(lists[k].failure());
            result.lists[k].broken = true;
          }
        }
        result.lists[k].records += static_cast<std::int64_t>(got);
        if (got > 0) result.lists[k].last_value = row[got - 1];
      }
      // A list that has ended holds its last value.
      for (std::size_t j = got; j < steps; ++j) row[j] = result.lists[k].last_value;
    }
    sum_columns(rows.data(), batch, lists.size(), steps, bias, sums.data());
    encoder.put(sums.data(), steps);
    result.samples += static_cast<std::int64_t>(steps);
    if (first_ended) break;
  }
  // What the longer lists hold beyond the first is read only to be counted.
  for (std::size_t k = 1; k < lists.size(); ++k) {
    if (!live[k]) continue;
    pipeline::Scan last = pipeline::Scan::number;
    for (std::size_t got = batch; got == batch;) {
      got = pipeline::read_samples(lists[k], rows.data(), batch, last);
      result.lists[k].surplus += static_cast<std::int64_t>(got);
    }
  }
  result.clipped = encoder.clipped();
  return result;
}

CombineResult add_byte_per_record(pipeline::Reader& first, pipeline::Reader& second,
                                  pipeline::Writer& out) {
  CombineResult result;
  SampleEncoder encoder(out);
  // Record j takes the byte at offset j, so the byte at offset 0 is never used.
  second.next_byte();
  std::int32_t value;
  for (;;) {
    pipeline::Scan scan = pipeline::next_number(first, value);
    if (scan != pipeline::Scan::number) {
      if (scan != pipeline::Scan::end) result.failures.push_back(first.failure());
      break;
    }
    std::int64_t sum = std::int64_t{value} + second.next_byte();
    encoder.put(&sum, 1);
    ++result.samples;
  }
  if (second.read_failed()) result.failures.push_back(second.failure());
  result.clipped = encoder.clipped();
  return result;
}

}  // namespace combine
