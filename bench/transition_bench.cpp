// The transition computation into memory: every sample of tone-like pairs
// drawn into an array. Figures are samples a second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "curve/transition.h"

namespace {

// Tone-like pairs: swings around the zero line with counts of 20 to 500.
std::vector<pipeline::Pair> tone_pairs(std::size_t count, int distinct_counts) {
  std::mt19937 random(3);
  std::vector<int> counts;
  for (int i = 0; i < distinct_counts; ++i) counts.push_back(20 + static_cast<int>(random() % 481));
  std::vector<pipeline::Pair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    int swing = static_cast<int>(random() % 3000);
    pairs.push_back({i % 2 ? 32768 + swing : 32768 - swing, counts[(i / 40) % counts.size()]});
  }
  return pairs;
}

// Takes the samples in runs, as the curve builder's record sink does.
struct ArraySink {
  static constexpr std::size_t batch = 4096;
  std::int32_t* out;
  std::int32_t* room(std::size_t) { return out; }
  void commit(std::size_t count) { out += count; }
  void operator()(std::int32_t sample) { *out++ = sample; }
};

// Draws every pair into an array, one sample at a time or in runs.
template <bool in_runs>
void BM_Draw(benchmark::State& state) {
  auto pairs = tone_pairs(20000, static_cast<int>(state.range(0)));
  std::size_t total = 0;
  for (const auto& pair : pairs) total += static_cast<std::size_t>(pair.n);
  std::vector<std::int32_t> samples(total);
  for (auto _ : state) {
    curve::VoiceDrawer drawer;
    ArraySink sink{samples.data()};
    for (const auto& pair : pairs) {
      if constexpr (in_runs) {
        drawer.draw(pair, sink);
      } else {
        drawer.draw(pair, [&sink](std::int32_t s) { sink(s); });
      }
    }
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
void BM_Transition(benchmark::State& state) { BM_Draw<false>(state); }
void BM_TransitionInRuns(benchmark::State& state) { BM_Draw<true>(state); }
// Tones repeat a few counts (a melody) or use many (a glide).
BENCHMARK(BM_Transition)->Arg(8)->Arg(64)->Arg(481);
BENCHMARK(BM_TransitionInRuns)->Arg(8)->Arg(64)->Arg(481);

}  // namespace

BENCHMARK_MAIN();
