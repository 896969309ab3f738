// The combiner's summing and encoding of one batch of ten lists, by the
// plain statements of the rules and by the fast paths. Figures are
// nanoseconds a step; bench/README.md keeps those of the development machine.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "rules/combiner.h"
#include "rules/combiner_fast.h"
#include "rules/encoding.h"
#include "rules/cpu.h"

namespace {

constexpr std::size_t lists = 10;
constexpr std::size_t batch = 4096;  // as combine_lists() reads them

std::vector<std::int32_t> rows() {
  std::mt19937 random(5);
  std::vector<std::int32_t> values(lists * batch);
  for (auto& value : values) value = 32768 + static_cast<std::int32_t>(random() % 6000) - 3000;
  return values;
}

// The row-by-row loop compiled for AVX2, as the column sum replaced it.
__attribute__((target("avx2"))) void sum_rows_avx2(const std::int32_t* rows, std::size_t stride, std::size_t lists,
                                                   std::size_t count, std::int64_t bias, std::int64_t* sums) {
  combine::fast::sum_rows(rows, stride, lists, count, bias, sums);
}

using Sum = void (*)(const std::int32_t*, std::size_t, std::size_t, std::size_t, std::int64_t, std::int64_t*);
using Encode = std::int64_t (*)(const std::int64_t*, std::size_t, char*);

// Argument: 0 the plain statement, 1 the path without AVX2, 2 with AVX2,
// 3 (sums only) the row-by-row loop compiled for AVX2.
void BM_SumSteps(benchmark::State& state) {
  const Sum sums_by[] = {combine::sum_steps_plain, combine::sum_steps_sse2, combine::sum_steps_avx2, sum_rows_avx2};
  if (state.range(0) >= 2 && !pipeline::use_avx2) state.SkipWithError("this processor has no AVX2");
  const std::vector<std::int32_t> values = rows();
  std::vector<std::int64_t> sums(batch);
  for (auto _ : state) {
    sums_by[state.range(0)](values.data(), batch, lists, batch, combine::voice_bias(lists), sums.data());
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_SumSteps)->DenseRange(0, 3);

void BM_EncodeSamples(benchmark::State& state) {
  const Encode encode_by[] = {combine::encode_samples_plain, combine::encode_samples_sse2,
                              combine::encode_samples_avx2};
  if (state.range(0) == 2 && !pipeline::use_avx2) state.SkipWithError("this processor has no AVX2");
  const std::vector<std::int32_t> values = rows();
  std::vector<std::int64_t> sums(values.begin(), values.begin() + batch);
  std::vector<char> bytes(2 * batch);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode_by[state.range(0)](sums.data(), batch, bytes.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_EncodeSamples)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
