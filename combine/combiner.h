// Summing the sample lists of a set, step by step.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/failure.h"
#include "pipeline/file_io.h"

namespace combine {

struct CombineResult {
  std::int64_t samples = 0;
  std::int64_t clipped = 0;
  std::vector<pipeline::Failure> failures;
};

// The zero line, which a list contributes until its first record.
inline constexpr std::int32_t zero_line = 32768;

// The voice bias of n voices: their sum minus it is one offset value again.
constexpr std::int64_t voice_bias(int voice_count) { return (voice_count - 1) * std::int64_t{32768}; }

// Appends one sample per record of lists[0]: step j sums record j of every
// list, minus `bias`. Every list is read record by record, so records of
// differing widths still meet their own step. A list that ends early (or
// holds text that is not a number) keeps its last value from there on; the
// first list ending ends the output. All lists must be open.
CombineResult combine_lists(std::span<pipeline::Reader> lists, std::int64_t bias,
                            pipeline::Writer& out);

// The two-voice reading: each record of `first` plus the byte of `second`
// at the record's number (1, 2, …; -1 past its end), with no bias.
CombineResult add_byte_per_record(pipeline::Reader& first, pipeline::Reader& second,
                                  pipeline::Writer& out);

}  // namespace combine
