// Voice files of any bytes, read pair by pair and drawn as the curve builder
// draws them. Every pair must give the samples the header counts for it, all
// between the amplitude the voice stood at and the new one, and the same
// samples drawn in runs as one at a time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "curve/transition.h"
#include "pipeline/cpu.h"
#include "pipeline/file_io.h"
#include "pipeline/voice_file.h"

namespace {

// Counts far beyond what a test can afford are held to a few thousand, so a
// run stays fast; the count's own low bits still vary.
std::int32_t affordable(std::int32_t n) { return n > 5000 ? 4090 + n % 1000 : n; }

// Takes runs of samples in place, in batches small enough to cut them.
struct RunCollector {
  static constexpr std::size_t batch = 13;
  std::vector<std::int32_t> samples;
  std::int32_t space[batch];
  std::int32_t* room(std::size_t) { return space; }
  void commit(std::size_t count) { samples.insert(samples.end(), space, space + count); }
  void operator()(std::int32_t sample) { samples.push_back(sample); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the block size, and its top bit the paths of
  // processors without AVX2.
  static const bool has_avx2 = pipeline::use_avx2;
  pipeline::use_avx2 = has_avx2 && (data[0] & 0x80) == 0;
  pipeline::Reader reader(1 + data[0] % 32);
  reader.open_memory("voice.kvl", {reinterpret_cast<const char*>(data + 1), size - 1});
  pipeline::VoiceReader pairs(reader);
  static curve::Exponentials exps;  // as in the program, one cache for the whole run
  std::int32_t prev = 0;
  pipeline::Pair pair;
  while (pairs.next(pair)) {
    std::int32_t n = affordable(pair.n);
    std::int64_t expected = pipeline::samples_for_count(n);
    std::int32_t low = std::min(prev, pair.amp);
    std::int32_t high = std::max(prev, pair.amp);
    std::vector<std::int32_t> one_at_a_time;
    curve::draw_transition(prev, pair.amp, n, exps, [&](std::int32_t sample) {
      if (sample < low || sample > high) std::abort();
      one_at_a_time.push_back(sample);
    });
    if (static_cast<std::int64_t>(one_at_a_time.size()) != expected) std::abort();
    RunCollector runs;
    curve::draw_transition(prev, pair.amp, n, exps, runs);
    if (runs.samples != one_at_a_time) std::abort();
    prev = pair.amp;
  }
  // A fault is reported with a message naming the file.
  if (pairs.failure() && pairs.failure()->text.rfind("voice.kvl:", 0) != 0) std::abort();
  return 0;
}
