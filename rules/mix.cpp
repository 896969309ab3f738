#include "rules/mix.h"

#include <algorithm>

#include "rules/names.h"
#include "rules/voice_stream.h"
#include "rules/wav_header.h"

namespace rules {

std::int64_t voice_length(std::span<const Pair> pairs) {
  std::int64_t samples = 0;
  for (const Pair& pair : pairs) samples += samples_for_count(pair.n);
  return samples;
}

CombineResult mix_voices(std::span<VoiceStream> streams, std::int64_t first_length, std::int64_t bias, BlockWriter& out,
                         const Kernels& kernels) {
  const auto header = wav_header(wav_sizes(first_length));
  out.write(reinterpret_cast<const char*>(header.data()), header.size());

  // A batch of steps at a time, as the combiner sums its lists: each voice
  // drawn into its own row, then the rows summed column by column.
  constexpr std::size_t batch = summed_batch;
  constexpr std::size_t stride = summed_row_stride;
  CombineResult result;
  StepSummer summer(out, streams.size(), bias, kernels, result);
  result.lists.resize(streams.size());
  std::vector<bool> live(streams.size(), true);
  std::vector<std::int32_t> rows(streams.size() * stride);
  for (;;) {
    const std::size_t steps = streams[0].next(rows.data(), batch);
    result.lists[0].records += static_cast<std::int64_t>(steps);
    if (steps > 0) result.lists[0].last_value = rows[steps - 1];
    for (std::size_t k = 1; k < streams.size(); ++k) {
      std::int32_t* row = rows.data() + k * stride;
      ListSummary& list = result.lists[k];
      std::size_t got = live[k] ? streams[k].next(row, steps) : 0;
      if (got < steps) live[k] = false;
      list.records += static_cast<std::int64_t>(got);
      if (got > 0) list.last_value = row[got - 1];
      std::fill(row + got, row + steps, list.last_value);
    }
    summer.put(rows.data(), stride, steps);
    if (steps < batch || out.failed()) break;
  }
  for (std::size_t k = 1; k < streams.size(); ++k) {
    if (live[k]) result.lists[k].surplus = streams[k].samples_left();
  }
  // A voice of more samples than a WAV file holds is one its curve builder
  // refuses, however much of it the piece takes.
  for (std::size_t k = 0; k < streams.size(); ++k) {
    const ListSummary& list = result.lists[k];
    if (streams[k].summary().cut || list.records + list.surplus > most_samples) {
      result.lists[k].broken = true;
      result.broken.push_back(k);
    }
  }
  return result;
}

}  // namespace rules
