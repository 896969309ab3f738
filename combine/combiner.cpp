#include "combine/combiner.h"

#include "combine/encoding.h"

namespace combine {

CombineResult combine_lists(std::span<pipeline::Reader> lists, std::int64_t bias,
                            pipeline::Writer& out) {
  CombineResult result;
  SampleEncoder encoder(out);
  std::vector<std::int32_t> values(lists.size(), zero_line);
  std::vector<bool> live(lists.size(), true);
  for (;;) {
    pipeline::Scan scan = lists[0].next_number(values[0]);
    if (scan != pipeline::Scan::number) {
      if (scan != pipeline::Scan::end) result.failures.push_back(lists[0].failure());
      break;
    }
    std::int64_t sum = values[0];
    for (std::size_t k = 1; k < lists.size(); ++k) {
      if (live[k]) {
        scan = lists[k].next_number(values[k]);
        if (scan != pipeline::Scan::number) {
          live[k] = false;
          if (scan != pipeline::Scan::end) result.failures.push_back(lists[k].failure());
        }
      }
      sum += values[k];
    }
    encoder.put(sum - bias);
    ++result.samples;
  }
  result.clipped = encoder.clipped();
  return result;
}

CombineResult add_byte_per_record(pipeline::Reader& first, pipeline::Reader& second,
                                  pipeline::Writer& out) {
  CombineResult result;
  SampleEncoder encoder(out);
  // Record j takes the byte at offset j, so the byte at offset 0 is never used.
  second.next_byte();
  std::int32_t value;
  for (;;) {
    pipeline::Scan scan = first.next_number(value);
    if (scan != pipeline::Scan::number) {
      if (scan != pipeline::Scan::end) result.failures.push_back(first.failure());
      break;
    }
    encoder.put(std::int64_t{value} + second.next_byte());
    ++result.samples;
  }
  if (second.read_failed()) result.failures.push_back(second.failure());
  result.clipped = encoder.clipped();
  return result;
}

}  // namespace combine
