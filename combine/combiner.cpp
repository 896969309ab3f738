#include "combine/combiner.h"

#include "combine/encoding.h"
#include "pipeline/cpu.h"
#include "pipeline/sample_list.h"

namespace combine {
namespace {

// The loops below are compiled twice: for every x86-64, and for processors
// with AVX2 (chosen at run time), where the compiler takes them four values
// a step. The body is the same, so are the results.

// sums[j] += row[j] for j < count.
[[gnu::always_inline]] inline void add_row_loop(std::int64_t* sums, const std::int32_t* row, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) sums[j] += row[j];
}

// Holds each value to 0 … 65535 and writes it with bit 15 flipped, which is
// the sign table's encoding; returns how many were held.
[[gnu::always_inline]] inline std::int64_t encode_loop(const std::int64_t* values, std::size_t count, char* out) {
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t value = values[i];
    std::int64_t held = value < lowest_value ? lowest_value : value > highest_value ? highest_value : value;
    clipped += held != value;
    auto sample = static_cast<std::uint16_t>(held ^ 0x8000);
    out[2 * i] = static_cast<char>(sample & 0xff);
    out[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  return clipped;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void add_row_avx2(std::int64_t* sums, const std::int32_t* row, std::size_t count) {
  add_row_loop(sums, row, count);
}
__attribute__((target("avx2"))) std::int64_t encode_avx2(const std::int64_t* values, std::size_t count, char* out) {
  return encode_loop(values, count, out);
}
#endif

void add_row(std::int64_t* sums, const std::int32_t* row, std::size_t count) {
#if defined(__x86_64__)
  if (pipeline::use_avx2) return add_row_avx2(sums, row, count);
#endif
  add_row_loop(sums, row, count);
}

}  // namespace

std::int64_t encode_samples(const std::int64_t* values, std::size_t count, char* out) {
#if defined(__x86_64__)
  if (pipeline::use_avx2) return encode_avx2(values, count, out);
#endif
  return encode_loop(values, count, out);
}

std::string samples_text(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " sample" : " samples");
}

CombineResult combine_lists(std::span<pipeline::Reader> lists, std::int64_t bias,
                            pipeline::Writer& out) {
  // A batch of steps at a time: each list is scanned into its own row in one
  // tight loop, then the rows are summed column by column.
  constexpr std::size_t batch = 4096;
  CombineResult result;
  SampleEncoder encoder(out);
  std::vector<std::int32_t> rows(lists.size() * batch);
  result.lists.resize(lists.size());
  std::vector<bool> live(lists.size(), true);
  std::vector<std::int64_t> sums(batch);
  for (;;) {
    pipeline::Scan last = pipeline::Scan::number;
    std::size_t steps = pipeline::read_samples(lists[0], rows.data(), batch, last);
    result.lists[0].records += static_cast<std::int64_t>(steps);
    if (steps > 0) result.lists[0].last_value = rows[steps - 1];
    bool first_ended = steps < batch;
    if (first_ended && last != pipeline::Scan::end) {
      result.failures.push_back(lists[0].failure());
      result.lists[0].broken = true;
    }
    for (std::size_t j = 0; j < steps; ++j) sums[j] = rows[j] - bias;
    for (std::size_t k = 1; k < lists.size(); ++k) {
      std::int32_t* row = rows.data() + k * batch;
      std::size_t got = 0;
      if (live[k]) {
        got = pipeline::read_samples(lists[k], row, steps, last);
        if (got < steps) {
          live[k] = false;
          if (last != pipeline::Scan::end) {
            result.failures.push_back(lists[k].failure());
            result.lists[k].broken = true;
          }
        }
        result.lists[k].records += static_cast<std::int64_t>(got);
        if (got > 0) result.lists[k].last_value = row[got - 1];
      }
      // A list that has ended holds its last value.
      for (std::size_t j = got; j < steps; ++j) row[j] = result.lists[k].last_value;
      add_row(sums.data(), row, steps);
    }
    encoder.put(sums.data(), steps);
    result.samples += static_cast<std::int64_t>(steps);
    if (first_ended) break;
  }
  // What the longer lists hold beyond the first is read only to be counted.
  for (std::size_t k = 1; k < lists.size(); ++k) {
    if (!live[k]) continue;
    pipeline::Scan last = pipeline::Scan::number;
    for (std::size_t got = batch; got == batch;) {
      got = pipeline::read_samples(lists[k], rows.data(), batch, last);
      result.lists[k].surplus += static_cast<std::int64_t>(got);
    }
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
    pipeline::Scan scan = pipeline::next_number(first, value);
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
