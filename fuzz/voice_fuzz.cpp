// Voice files of any bytes, read pair by pair and drawn as the curve builder
// draws them. Every pair must give the samples the header counts for it, all
// between the amplitude the voice stood at and the new one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "curve/transition.h"
#include "pipeline/file_io.h"
#include "pipeline/voice_file.h"

namespace {

// Counts far beyond what a test can afford are held to a few thousand, so a
// run stays fast; the count's own low bits still vary.
std::int32_t affordable(std::int32_t n) { return n > 5000 ? 4090 + n % 1000 : n; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the block size.
  pipeline::Reader reader(1 + data[0] % 32);
  reader.open_memory("voice.kvl", {reinterpret_cast<const char*>(data + 1), size - 1});
  pipeline::VoiceReader pairs(reader);
  static curve::Exponentials exps;  // as in the program, one cache for the whole run
  std::int32_t prev = 0;
  pipeline::Pair pair;
  while (pairs.next(pair)) {
    std::int32_t n = affordable(pair.n);
    std::int64_t expected = pipeline::samples_for_count(n);
    std::int64_t drawn = 0;
    std::int32_t low = std::min(prev, pair.amp);
    std::int32_t high = std::max(prev, pair.amp);
    curve::draw_transition(prev, pair.amp, n, exps, [&](std::int32_t sample) {
      if (sample < low || sample > high) std::abort();
      ++drawn;
    });
    if (drawn != expected) std::abort();
    prev = pair.amp;
  }
  // A fault is reported with a message naming the file.
  if (pairs.failure() && pairs.failure()->text.rfind("voice.kvl:", 0) != 0) std::abort();
  return 0;
}
