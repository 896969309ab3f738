#include "combine/combiner.h"

#include "combine/encoding.h"

namespace combine {

CombineResult combine_lists(std::span<pipeline::Reader> lists, std::int64_t bias,
                            pipeline::Writer& out) {
  // A batch of steps at a time: each list is scanned into its own row in one
  // tight loop, then the rows are summed column by column.
  constexpr std::size_t batch = 4096;
  CombineResult result;
  SampleEncoder encoder(out);
  std::vector<std::int32_t> rows(lists.size() * batch);
  std::vector<std::int32_t> last_values(lists.size(), zero_line);
  std::vector<bool> live(lists.size(), true);
  std::vector<std::int64_t> sums(batch);
  for (;;) {
    pipeline::Scan last = pipeline::Scan::number;
    std::size_t steps = lists[0].read_numbers(rows.data(), batch, last);
    bool first_ended = steps < batch;
    if (first_ended && last != pipeline::Scan::end) result.failures.push_back(lists[0].failure());
    for (std::size_t j = 0; j < steps; ++j) sums[j] = rows[j] - bias;
    for (std::size_t k = 1; k < lists.size(); ++k) {
      std::int32_t* row = rows.data() + k * batch;
      std::size_t got = 0;
      if (live[k]) {
        got = lists[k].read_numbers(row, steps, last);
        if (got < steps) {
          live[k] = false;
          if (last != pipeline::Scan::end) result.failures.push_back(lists[k].failure());
        }
        if (got > 0) last_values[k] = row[got - 1];
      }
      // A list that has ended holds its last value.
      for (std::size_t j = got; j < steps; ++j) row[j] = last_values[k];
      for (std::size_t j = 0; j < steps; ++j) sums[j] += row[j];
    }
    encoder.put(sums.data(), steps);
    result.samples += static_cast<std::int64_t>(steps);
    if (first_ended) break;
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
    std::int64_t sum = std::int64_t{value} + second.next_byte();
    encoder.put(&sum, 1);
    ++result.samples;
  }
  if (second.read_failed()) result.failures.push_back(second.failure());
  result.clipped = encoder.clipped();
  return result;
}

}  // namespace combine
