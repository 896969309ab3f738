#include "rules/combiner.h"

#include "rules/encoding.h"
#include "rules/sample_list.h"

namespace rules {

// Step j of the combiner: value 1 + … + value N of the step, less the voice
// bias.
void sum_steps_plain(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                     std::int64_t bias, std::int64_t* sums) {
  for (std::size_t j = 0; j < count; ++j) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < lists; ++k) sum += rows[k * stride + j];
    sums[j] = sum - bias;
  }
}

namespace {

// Whether a frame holds a line's end and five digits.
bool is_five_digit_frame(const char* frame) {
  if (frame[0] != ' ' || frame[1] != '\n') return false;
  for (int i = 2; i < 7; ++i) {
    if (!is_digit(frame[i])) return false;
  }
  return true;
}

std::int32_t five_digit_value(const char* frame) {
  std::int32_t value = 0;
  for (int i = 2; i < 7; ++i) value = value * 10 + (frame[i] - '0');
  return value;
}

}  // namespace

// The steps as the reading of each list, record by record, would sum them,
// while every list's next record is a five-digit one whose digits end
// where the frame does.
std::size_t sum_frames_plain(const char* const* frames, std::size_t lists, std::size_t count, std::int64_t bias,
                             std::int64_t* sums) {
  return sum_frames_from(frames, lists, 0, count, bias, sums);
}

std::size_t sum_frames_from(const char* const* frames, std::size_t lists, std::size_t first, std::size_t count,
                            std::int64_t bias, std::int64_t* sums) {
  for (std::size_t j = first; j < count; ++j) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < lists; ++k) {
      const char* frame = frames[k] + j * five_digit_frame;
      if (!is_five_digit_frame(frame) || is_digit(frame[five_digit_frame])) return j - first;
      sum += five_digit_value(frame);
    }
    sums[j] = sum - bias;
  }
  return count > first ? count - first : 0;
}

// The held value's high byte goes through the sign table, the low byte as it
// is: the value less 32768 as a 16-bit sample, low byte first.
std::int64_t encode_samples_plain(const std::int64_t* values, std::size_t count, char* out) {
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t value = values[i];
    std::int64_t held = held_value(value);
    clipped += held != value;
    std::int64_t high = held / 256;
    std::int64_t low = held - 256 * high;
    out[2 * i] = static_cast<char>(low);
    out[2 * i + 1] = static_cast<char>(sign_table[high]);
  }
  return clipped;
}

bool louder(std::int64_t a, std::int64_t b) {
  // |a| / full scale of a > |b| / full scale of b, multiplied out: the
  // largest sum of 32-bit values times 32768 still fits in 64 bits.
  std::int64_t swing_a = a - rules::zero_line;
  std::int64_t swing_b = b - rules::zero_line;
  std::int64_t scale_a = swing_a < 0 ? 32768 : 32767;
  std::int64_t scale_b = swing_b < 0 ? 32768 : 32767;
  return (swing_a < 0 ? -swing_a : swing_a) * scale_b > (swing_b < 0 ? -swing_b : swing_b) * scale_a;
}

namespace {

// Keeps in the result the loudest of values[0 … count), the sums of the
// steps from `first_step` on, if louder than its loudest; returns its place
// among the values, or -1 when none is louder. Only batches with a clipped
// sum are looked at, so a piece that does not clip costs nothing.
std::ptrdiff_t note_loudest(const std::int64_t* values, std::size_t count, std::int64_t first_step,
                            CombineResult& result) {
  std::ptrdiff_t at = -1;
  for (std::size_t i = 0; i < count; ++i) {
    if (louder(values[i], result.loudest)) {
      result.loudest = values[i];
      result.loudest_step = first_step + static_cast<std::int64_t>(i);
      at = static_cast<std::ptrdiff_t>(i);
    }
  }
  return at;
}

// Keeps in the result the list whose value at column `step` of the rows
// lies farthest from the zero line, the first of equals.
void note_widest(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t step,
                 CombineResult& result) {
  auto distance = [](std::int32_t value) {
    std::int64_t d = std::int64_t{value} - rules::zero_line;
    return d < 0 ? -d : d;
  };
  result.widest = 0;
  result.widest_value = rows[step];
  for (std::size_t k = 1; k < lists; ++k) {
    std::int32_t value = rows[k * stride + step];
    if (distance(value) > distance(result.widest_value)) {
      result.widest = k;
      result.widest_value = value;
    }
  }
}

}  // namespace

StepSummer::StepSummer(rules::BlockWriter& out, std::size_t voices, std::int64_t bias, const rules::Kernels& kernels,
                       CombineResult& result)
    : encoder_(out, kernels), voices_(voices), bias_(bias), sum_steps_(kernels.sum_steps), result_(result) {}

void StepSummer::put(const std::int32_t* rows, std::size_t stride, std::size_t steps) {
  if (sums_.size() < steps) sums_.resize(steps);
  sum_steps_(rows, stride, voices_, steps, bias_, sums_.data());
  std::ptrdiff_t at = put_sums(sums_.data(), steps);
  if (at >= 0) note_widest(rows + at, stride);
}

std::ptrdiff_t StepSummer::put_sums(const std::int64_t* sums, std::size_t steps) {
  std::int64_t clipped_before = encoder_.clipped();
  encoder_.put(sums, steps);
  std::ptrdiff_t at = -1;
  if (encoder_.clipped() != clipped_before) at = note_loudest(sums, steps, result_.samples, result_);
  result_.samples += static_cast<std::int64_t>(steps);
  result_.clipped = encoder_.clipped();
  return at;
}

void StepSummer::note_widest(const std::int32_t* values, std::size_t stride) {
  rules::note_widest(values, stride, voices_, 0, result_);
}

namespace {

// The steps that every list holds as five-digit records in its current
// block, up to `most`, summed straight from the bytes; returns how many, and
// sets `to_block_end` when they end where the first block to end does. Each
// list's reading moves past them, with what it notes of a list.
std::size_t sum_from_blocks(std::span<rules::BlockReader* const> lists, std::size_t most, StepSummer& summer,
                            const rules::Kernels& kernels, std::int64_t bias, std::vector<const char*>& frames,
                            std::vector<std::int64_t>& sums, CombineResult& result, bool& to_block_end) {
  const std::size_t asked = most;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const std::ptrdiff_t left = lists[k]->block_end() - lists[k]->cursor();
    // The byte after the last frame must be there too.
    most = left < 1 ? 0 : std::min(most, static_cast<std::size_t>(left - 1) / five_digit_frame);
    frames[k] = lists[k]->cursor();
  }
  to_block_end = most < asked;
  if (most == 0) return 0;
  const std::size_t steps = kernels.sum_frames(frames.data(), lists.size(), most, bias, sums.data());
  to_block_end = to_block_end && steps == most;
  if (steps == 0) return 0;
  if (std::ptrdiff_t at = summer.put_sums(sums.data(), steps); at >= 0) {
    std::vector<std::int32_t> values(lists.size());
    for (std::size_t k = 0; k < lists.size(); ++k) {
      values[k] = five_digit_value(frames[k] + static_cast<std::size_t>(at) * five_digit_frame);
    }
    summer.note_widest(values.data(), 1);
  }
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const char* last = frames[k] + (steps - 1) * five_digit_frame;
    result.lists[k].records += static_cast<std::int64_t>(steps);
    result.lists[k].last_value = five_digit_value(last);
    lists[k]->advance_to(last + five_digit_frame);
  }
  return steps;
}

}  // namespace

CombineResult combine_lists(std::span<rules::BlockReader* const> lists, std::int64_t bias, rules::BlockWriter& out,
                            const rules::Kernels& kernels) {
  // A batch of steps at a time: each list is scanned into its own row in one
  // tight loop, then the rows are summed column by column.
  constexpr std::size_t batch = summed_batch;
  constexpr std::size_t stride = summed_row_stride;
  CombineResult result;
  StepSummer summer(out, lists.size(), bias, kernels, result);
  std::vector<std::int32_t> rows(lists.size() * stride);
  result.lists.resize(lists.size());
  std::vector<bool> live(lists.size(), true);
  constexpr std::size_t short_batch = 256;
  std::vector<const char*> frames(lists.size());
  std::vector<std::int64_t> sums(batch);
  bool all_live = true;
  for (;;) {
    // While every list holds five-digit records (audio that stays within
    // 10000 … 99999), the steps are summed straight from the blocks' bytes,
    // up to the end of the block that ends first; the step that crosses it,
    // and whatever is not such a record, are read and summed value by value.
    std::size_t want = batch;
    if (all_live) {
      bool to_block_end = false;
      std::size_t summed = sum_from_blocks(lists, batch, summer, kernels, bias, frames, sums, result, to_block_end);
      if (summed == batch) continue;
      // One step crosses the block's end; a short batch takes what else
      // stopped the summing, after which it is tried again.
      want = to_block_end ? 1 : short_batch;
    }
    rules::Scan last = rules::Scan::number;
    std::size_t steps = kernels.read_samples(*lists[0], rows.data(), want, last);
    result.lists[0].records += static_cast<std::int64_t>(steps);
    if (steps > 0) result.lists[0].last_value = rows[steps - 1];
    bool first_ended = steps < want;
    if (first_ended && last != rules::Scan::end) {
      result.broken.push_back(0);
      result.lists[0].broken = true;
    }
    for (std::size_t k = 1; k < lists.size(); ++k) {
      std::int32_t* row = rows.data() + k * stride;
      std::size_t got = 0;
      if (live[k]) {
        got = kernels.read_samples(*lists[k], row, steps, last);
        if (got < steps) {
          live[k] = false;
          all_live = false;
          if (last != rules::Scan::end) {
            result.broken.push_back(k);
            result.lists[k].broken = true;
          }
        }
        result.lists[k].records += static_cast<std::int64_t>(got);
        if (got > 0) result.lists[k].last_value = row[got - 1];
      }
      // A list that has ended holds its last value.
      for (std::size_t j = got; j < steps; ++j) row[j] = result.lists[k].last_value;
    }
    summer.put(rows.data(), stride, steps);
    if (first_ended) break;
  }
  // What the longer lists hold beyond the first is read only to be counted.
  for (std::size_t k = 1; k < lists.size(); ++k) {
    if (!live[k]) continue;
    rules::Scan last = rules::Scan::number;
    for (std::size_t got = batch; got == batch;) {
      got = kernels.read_samples(*lists[k], rows.data(), batch, last);
      result.lists[k].surplus += static_cast<std::int64_t>(got);
    }
  }
  return result;
}

CombineResult add_byte_per_record(rules::BlockReader& first, rules::BlockReader& second, rules::BlockWriter& out,
                                  const rules::Kernels& kernels) {
  CombineResult result;
  SampleEncoder encoder(out, kernels);
  // Record j takes the byte at offset j, so the byte at offset 0 is never used.
  second.next_byte();
  std::int32_t value;
  for (;;) {
    rules::Scan scan = rules::next_number(first, value);
    if (scan != rules::Scan::number) {
      if (scan != rules::Scan::end) result.broken.push_back(0);
      break;
    }
    std::int64_t sum = std::int64_t{value} + second.next_byte();
    std::int64_t clipped_before = encoder.clipped();
    encoder.put(&sum, 1);
    if (encoder.clipped() != clipped_before) note_loudest(&sum, 1, result.samples, result);
    ++result.samples;
  }
  if (second.read_failed()) result.broken.push_back(1);
  result.clipped = encoder.clipped();
  return result;
}

}  // namespace rules
