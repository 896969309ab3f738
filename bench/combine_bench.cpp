// The combiner's summing and encoding of one batch of ten lists, by the
// plain statements of the rules and by the fast paths. Figures are
// nanoseconds a step; bench/README.md keeps those of the development machine.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "effects/file_io.h"
#include "rules/combiner.h"
#include "rules/fast/combiner.h"
#include "rules/encoding.h"
#include "rules/kernels.h"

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
  rules::fast::sum_rows(rows, stride, lists, count, bias, sums);
}

// Argument: 0 the kernels of Path::plain, 1 of Path::sse2, 2 of Path::avx2,
// 3 (sums only) the row-by-row loop compiled for AVX2. Only a path the
// processor has is asked for its kernels.
constexpr rules::Path path_of[] = {rules::Path::plain, rules::Path::sse2, rules::Path::avx2,
                                      rules::Path::avx2};

void BM_SumSteps(benchmark::State& state) {
  const rules::Path path = path_of[state.range(0)];
  if (!rules::has_path(path)) return state.SkipWithError("this processor has no AVX2");
  const rules::SumSteps sum = state.range(0) == 3 ? sum_rows_avx2 : rules::kernels_for(path).sum_steps;
  const std::vector<std::int32_t> values = rows();
  std::vector<std::int64_t> sums(batch);
  for (auto _ : state) {
    sum(values.data(), batch, lists, batch, rules::voice_bias(lists), sums.data());
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_SumSteps)->DenseRange(0, 3);

void BM_EncodeSamples(benchmark::State& state) {
  const rules::Path path = path_of[state.range(0)];
  if (!rules::has_path(path)) return state.SkipWithError("this processor has no AVX2");
  const rules::EncodeSamples encode = rules::kernels_for(path).encode_samples;
  const std::vector<std::int32_t> values = rows();
  std::vector<std::int64_t> sums(values.begin(), values.begin() + batch);
  std::vector<char> bytes(2 * batch);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode(sums.data(), batch, bytes.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_EncodeSamples)->DenseRange(0, 2);

// A batch summed straight from the lists' bytes (the kernel sum_frames), of
// ten lists and of 256, against reading them to values and summing those
// (read_samples and sum_steps of the same path). First argument: the path,
// as above; second: 0 for the frames, 1 for the values. Nanoseconds a step.
void BM_SumFrames(benchmark::State& state) {
  const rules::Path path = path_of[state.range(0)];
  if (!rules::has_path(path)) return state.SkipWithError("this processor has no AVX2");
  const rules::Kernels& kernels = rules::kernels_for(path);
  const auto count = static_cast<std::size_t>(state.range(2));
  std::mt19937 random(5);
  std::vector<std::string> texts(count);
  for (auto& text : texts) {
    for (std::size_t j = 0; j <= batch; ++j) text += " \n" + std::to_string(32768 + random() % 6000 - 3000);
    text += " \n";
  }
  std::vector<const char*> frames(count);
  for (std::size_t k = 0; k < count; ++k) frames[k] = texts[k].data();
  std::vector<std::int32_t> values(count * rules::summed_row_stride);
  std::vector<std::int64_t> sums(batch);
  const std::int64_t bias = rules::voice_bias(static_cast<int>(count));
  for (auto _ : state) {
    if (state.range(1) == 0) {
      benchmark::DoNotOptimize(kernels.sum_frames(frames.data(), count, batch, bias, sums.data()));
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        effects::Reader list;
        list.open_memory("list.txt", std::string_view(texts[k]).substr(2));
        rules::Scan last = rules::Scan::number;
        kernels.read_samples(list, values.data() + k * rules::summed_row_stride, batch, last);
      }
      kernels.sum_steps(values.data(), rules::summed_row_stride, count, batch, bias, sums.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_SumFrames)->ArgsProduct({{0, 1, 2}, {0, 1}, {10, 256}});

}  // namespace

BENCHMARK_MAIN();
