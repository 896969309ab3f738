// Voice files of any bytes, read pair by pair and drawn as the curve builder
// draws them. Every pair must give the samples of the plain transition,
// drawn by the fast path one at a time, in short runs and in long ones, with
// the rows of exponentials kept and without them; all of them between the
// amplitude the voice stood at and the new one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rules/transition.h"
#include "rules/transition_fast.h"
#include "rules/kernels.h"
#include "effects/file_io.h"
#include "rules/voice_file.h"
#include "tests/support/sinks.h"

namespace {

// Counts far beyond what a test can afford are held to a few thousand, so a
// run stays fast; the count's own low bits still vary.
std::int32_t affordable(std::int32_t n) { return n > 5000 ? 4090 + n % 1000 : n; }

// Whether `runs` took the samples of the plain statement, without being
// asked for more room than a batch at a time.
template <class Runs>
bool drawn_as(const Runs& runs, const std::vector<std::int32_t>& plain) {
  return runs.samples == plain && runs.most_asked <= runs.batch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the block size, and its top bit the path of every
  // x86-64 processor rather than the fastest this one has.
  static const rules::Path fastest = rules::fastest_path();
  const rules::Kernels& kernels = rules::kernels_for((data[0] & 0x80) != 0 ? rules::Path::sse2 : fastest);
  effects::Reader reader(1 + data[0] % 32);
  reader.open_memory("voice.kvl", {reinterpret_cast<const char*>(data + 1), size - 1});
  rules::VoiceReader pairs(reader);
  static rules::Exponentials exps;  // as in the program, one set of rows for the whole run
  static rules::Exponentials no_rows(rules::Exponentials::Memory::none);
  static auto long_runs = std::make_unique<testing_support::RunCollector<4096>>();
  std::int32_t prev = 0;
  rules::Pair pair;
  while (pairs.next(pair)) {
    std::int32_t n = affordable(pair.n);
    testing_support::VectorSink plain;
    rules::draw_transition_plain(prev, pair.amp, n, plain);
    if (static_cast<std::int64_t>(plain.samples.size()) != rules::samples_for_count(n)) std::abort();
    std::int32_t low = std::min(prev, pair.amp);
    std::int32_t high = std::max(prev, pair.amp);
    for (std::int32_t sample : plain.samples) {
      if (sample < low || sample > high) std::abort();
    }
    std::vector<std::int32_t> one_at_a_time;
    rules::draw_transition_fast(prev, pair.amp, n, exps, kernels, [&](std::int32_t s) { one_at_a_time.push_back(s); });
    if (one_at_a_time != plain.samples) std::abort();
    testing_support::RunCollector<13> short_runs;
    rules::draw_transition_fast(prev, pair.amp, n, exps, kernels, short_runs);
    if (!drawn_as(short_runs, plain.samples)) std::abort();
    long_runs->samples.clear();
    rules::draw_transition_fast(prev, pair.amp, n, exps, kernels, *long_runs);
    if (!drawn_as(*long_runs, plain.samples)) std::abort();
    testing_support::RunCollector<13> computed;
    rules::draw_transition_fast(prev, pair.amp, n, no_rows, kernels, computed);
    if (!drawn_as(computed, plain.samples)) std::abort();
    prev = pair.amp;
  }
  // A fault is reported with a message naming the file.
  if (pairs.ended_on_fault() && reader.failure().text.rfind("voice.kvl:", 0) != 0) std::abort();
  return 0;
}
