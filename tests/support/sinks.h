// The sinks that the tests and the fuzzers draw transitions into: one that
// keeps what the plain statement hands it sample by sample, and one that
// takes runs in place, as the curve builder's record sink does, in batches
// of a size of the caller's choice.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rules/sample_sink.h"
#include "rules/transition.h"

namespace testing_support {

// Keeps every sample it is handed, in order.
struct VectorSink final : rules::SampleSink {
  std::vector<std::int32_t> samples;
  void take(std::int32_t sample) override { samples.push_back(sample); }
};

// Takes runs of samples in place, in batches of `batch_size`: small ones cut
// the runs, large ones let the vector loops run their whole length, and a
// batch of one takes the samples one at a time. A drawer that asks for room
// beyond a batch is caught by the assertion of RunSink::room() (the
// sanitizer build checks it).
template <std::size_t batch_size>
class RunCollector final : public rules::RunSink {
 public:
  static constexpr std::size_t batch = batch_size;
  std::vector<std::int32_t> samples;

  RunCollector() : RunSink(space_, batch) {}
  // What is gathered is in `samples` once flushed.
  void flush() override {
    samples.insert(samples.end(), RunSink::samples(), RunSink::samples() + size());
    set_size(0);
  }

 private:
  std::int32_t space_[batch];
};

}  // namespace testing_support
