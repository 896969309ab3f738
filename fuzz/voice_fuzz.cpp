// Voice files of any bytes, read pair by pair and drawn as the curve builder
// draws them. The path's reading must give the pairs, the fault and the loud
// amplitudes of the plain reading; every pair must give the samples of the
// plain transition, drawn by the path's transition one at a time, in short
// runs and in long ones, with the rows of exponentials kept and without
// them; all of them between the amplitude the voice stood at and the new one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "rules/transition.h"
#include "rules/kernels.h"
#include "effects/file_io.h"
#include "rules/voice_file.h"
#include "tests/support/sinks.h"

namespace {

// Counts far beyond what a test can afford are held to a few thousand, so a
// run stays fast; the count's own low bits still vary.
std::int32_t affordable(std::int32_t n) { return n > 5000 ? 4090 + n % 1000 : n; }

// Whether `runs` took the samples of the plain statement, once drawn into
// it from empty; a drawer that asks for more room than a batch at a time
// fails the assertion of RunSink::room().
template <class Runs>
bool drawn_as(rules::Transition& transition, std::int32_t prev, std::int32_t amp, std::int32_t n, Runs& runs,
              const std::vector<std::int32_t>& plain) {
  runs.samples.clear();
  transition.draw(prev, amp, n, runs, std::numeric_limits<std::int64_t>::max());
  runs.flush();
  return runs.samples == plain;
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
  rules::VoiceReader pairs(reader, kernels);
  effects::Reader plain_reader(1 + data[0] % 32);
  plain_reader.open_memory("voice.kvl", {reinterpret_cast<const char*>(data + 1), size - 1});
  rules::VoiceReader plain_pairs(plain_reader, rules::kernels_for(rules::Path::plain));
  // As in the program, one set of rows for the whole run, a set a path.
  static std::unique_ptr<rules::Transition> kept[3];
  static std::unique_ptr<rules::Transition> no_rows[3];
  auto& exps = kept[static_cast<int>(kernels.path)];
  if (!exps) exps = kernels.new_transition({});
  auto& computed = no_rows[static_cast<int>(kernels.path)];
  if (!computed) computed = kernels.new_transition({rules::TransitionMemory::Kind::none, nullptr});
  static auto long_runs = std::make_unique<testing_support::RunCollector<4096>>();
  std::int32_t prev = 0;
  rules::Pair pair;
  for (;;) {
    rules::Pair plain_pair;
    bool more = pairs.next(pair);
    if (more != plain_pairs.next(plain_pair)) std::abort();
    if (!more) break;
    if (pair.amp != plain_pair.amp || pair.n != plain_pair.n) std::abort();
    std::int32_t n = affordable(pair.n);
    testing_support::VectorSink plain;
    rules::draw_transition_plain(prev, pair.amp, n, plain);
    if (static_cast<std::int64_t>(plain.samples.size()) != rules::samples_for_count(n)) std::abort();
    std::int32_t low = std::min(prev, pair.amp);
    std::int32_t high = std::max(prev, pair.amp);
    for (std::int32_t sample : plain.samples) {
      if (sample < low || sample > high) std::abort();
    }
    testing_support::RunCollector<1> one_at_a_time;
    if (!drawn_as(*exps, prev, pair.amp, n, one_at_a_time, plain.samples)) std::abort();
    testing_support::RunCollector<13> short_runs;
    if (!drawn_as(*exps, prev, pair.amp, n, short_runs, plain.samples)) std::abort();
    if (!drawn_as(*exps, prev, pair.amp, n, *long_runs, plain.samples)) std::abort();
    testing_support::RunCollector<13> without_rows;
    if (!drawn_as(*computed, prev, pair.amp, n, without_rows, plain.samples)) std::abort();
    prev = pair.amp;
  }
  if (pairs.ended_on_fault() != plain_pairs.ended_on_fault()) std::abort();
  if (pairs.loud().count != plain_pairs.loud().count || pairs.loud().first != plain_pairs.loud().first ||
      pairs.loud().first_end != plain_pairs.loud().first_end) {
    std::abort();
  }
  // A fault is reported with a message naming the file.
  if (pairs.ended_on_fault() && reader.failure().text.rfind("voice.kvl:", 0) != 0) std::abort();
  return 0;
}
