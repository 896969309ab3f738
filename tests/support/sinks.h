// The sinks that the tests and the fuzzers draw transitions into: one that
// keeps what the plain statement hands it sample by sample, and one that
// takes runs in place, as the curve builder's record sink does, in batches
// of a size of the caller's choice.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rules/transition.h"

namespace testing_support {

// Keeps every sample it is handed, in order.
struct VectorSink final : rules::SampleSink {
  std::vector<std::int32_t> samples;
  void take(std::int32_t sample) override { samples.push_back(sample); }
};

// Takes runs of samples in place, in batches of `batch_size`: small ones cut
// the runs, large ones let the vector loops run their whole length. A drawer
// may ask for room for a batch at the most; `most_asked` tells the most it
// asked for, and room beyond a batch is given elsewhere, so that a drawer
// that asks for too much is caught by the check and not by a write past
// the batch.
template <std::size_t batch_size>
class RunCollector {
 public:
  static constexpr std::size_t batch = batch_size;
  std::vector<std::int32_t> samples;
  std::size_t most_asked = 0;

  std::int32_t* room(std::size_t count) {
    most_asked = std::max(most_asked, count);
    if (count > batch) spill_.resize(count);
    given_ = count > batch ? spill_.data() : space_;
    return given_;
  }
  void commit(std::size_t count) { samples.insert(samples.end(), given_, given_ + count); }
  void operator()(std::int32_t sample) { samples.push_back(sample); }

 private:
  std::int32_t space_[batch];
  std::vector<std::int32_t> spill_;
  std::int32_t* given_ = space_;
};

}  // namespace testing_support
