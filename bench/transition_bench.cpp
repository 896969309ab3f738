// The transition computation into memory: every sample of tone-like pairs
// drawn into an array, by the plain rule and by the fast paths, each through
// the table of kernels as the curve builder draws. Figures are samples a
// second; bench/README.md keeps those of the development machine.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "effects/memory.h"
#include "rules/fast/transition.h"
#include "rules/kernels.h"
#include "rules/sample_sink.h"
#include "rules/transition.h"
#include "rules/voice_file.h"

namespace {

// Tone-like pairs: swings around the zero line with counts of 20 to 500.
std::vector<rules::Pair> tone_pairs(std::size_t count, int distinct_counts) {
  std::mt19937 random(3);
  std::vector<int> counts;
  for (int i = 0; i < distinct_counts; ++i) counts.push_back(20 + static_cast<int>(random() % 481));
  std::vector<rules::Pair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    int swing = static_cast<int>(random() % 3000);
    pairs.push_back({i % 2 ? 32768 + swing : 32768 - swing, counts[(i / 40) % counts.size()]});
  }
  return pairs;
}

// Takes the samples in runs, as the curve builder's record sink does, each
// batch in place in one array.
class ArraySink final : public rules::RunSink {
 public:
  static constexpr std::size_t batch = 4096;
  explicit ArraySink(std::int32_t* to) : RunSink(to, batch), out_(to) {}
  void flush() override {
    out_ += size();
    gather_into(out_);
  }

 private:
  std::int32_t* out_;
};

// The kernels of Path::sse2 for the argument 0, those of Path::avx2 for 1;
// nullptr, and the benchmark skipped, where the processor has no AVX2.
const rules::Kernels* kernels_of(benchmark::State& state, std::int64_t argument) {
  const rules::Path path = argument != 0 ? rules::Path::avx2 : rules::Path::sse2;
  if (rules::has_path(path)) return &rules::kernels_for(path);
  state.SkipWithError("this processor has no AVX2");
  return nullptr;
}

using Kind = rules::TransitionMemory::Kind;

// Draws every pair into an array, as a curve builder does from its start:
// the rows of exponentials made afresh, in memory the process has not
// touched before (main() below sees to that). The path's Transition, or,
// with `one_at_a_time`, the rows of the fast paths read one sample at a
// time, their runs not drawn.
void draw(benchmark::State& state, const rules::Kernels& kernels, Kind memory, bool one_at_a_time = false) {
  auto pairs = tone_pairs(20000, static_cast<int>(state.range(0)));
  std::size_t total = 0;
  for (const auto& pair : pairs) total += static_cast<std::size_t>(pair.n);
  // A batch beyond the last sample, where the last window of the sink ends.
  std::vector<std::int32_t> samples(total + ArraySink::batch);
  for (auto _ : state) {
    std::unique_ptr<rules::Transition> transition;
    if (!one_at_a_time) transition = kernels.new_transition({memory, effects::advise_huge_page});
    rules::fast::Exponentials exps({one_at_a_time ? memory : Kind::none, effects::advise_huge_page});
    auto sink = std::make_unique<ArraySink>(samples.data());
    std::int32_t prev = 0;
    for (const auto& pair : pairs) {
      if (one_at_a_time) {
        rules::fast::Exponentials::Row e = exps.for_count(pair.n);
        auto [H, R] = rules::split(pair.n);
        float half = rules::half_step(prev, pair.amp);
        bool falling = prev > pair.amp;
        for (std::int32_t h = H; h >= 1; --h) (*sink)(rules::sample_at(e(h), prev, half, falling));
        for (std::int32_t i = 1; i <= R; ++i) (*sink)(rules::sample_at(e(i), pair.amp, half, !falling));
      } else {
        transition->draw(prev, pair.amp, pair.n, *sink, std::numeric_limits<std::int64_t>::max());
      }
      prev = pair.amp;
    }
    sink->flush();
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// Argument: how many distinct counts the tones use; a few (a melody) or
// many (a glide).
void BM_TransitionPlain(benchmark::State& state) { draw(state, rules::kernels_for(rules::Path::plain), Kind::none); }
// Second argument: 1 for the kernels of Path::avx2, 0 for those of
// Path::sse2 (their rows read one sample at a time, the kernels' runs not
// drawn).
void BM_Transition(benchmark::State& state) {
  if (const rules::Kernels* kernels = kernels_of(state, state.range(1))) draw(state, *kernels, Kind::huge_page, true);
}
// Third argument: the short rows in a huge page (0) or in ordinary pages (1).
void BM_TransitionInRuns(benchmark::State& state) {
  if (const rules::Kernels* kernels = kernels_of(state, state.range(1))) {
    draw(state, *kernels, state.range(2) == 0 ? Kind::huge_page : Kind::ordinary_pages);
  }
}
BENCHMARK(BM_TransitionPlain)->Arg(8)->Arg(481);
BENCHMARK(BM_Transition)->ArgsProduct({{8, 481}, {0, 1}});
BENCHMARK(BM_TransitionInRuns)->ArgsProduct({{8, 64, 481}, {0, 1}, {0, 1}});

}  // namespace

int main(int argc, char** argv) {
  // Every allocation of the rows a fresh mapping, as in a curve builder that
  // has just started, rather than memory the previous iteration touched.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
