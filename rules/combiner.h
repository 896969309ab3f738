// Summing the sample lists of a set, step by step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rules/blocks.h"
#include "rules/encoding.h"
#include "rules/kernels.h"
#include "rules/samples.h"

namespace rules {

// How one list met the first: a list that ends early holds its last value
// (the zero line when it has none), and a longer one has its surplus left out.
struct ListSummary {
  std::int64_t records = 0;  // read in step with the first list
  std::int32_t last_value = rules::zero_line;
  std::int64_t surplus = 0;  // records after the first list's end
  bool broken = false;       // ended on text that is not a number, or a failed read
};

struct CombineResult {
  std::int64_t samples = 0;
  std::int64_t clipped = 0;
  // Of the clipped sums, the loudest: the one farthest over full scale
  // (louder()), the first of equals, as an offset value; the zero line
  // itself when none was clipped. loudest_step is its step, from 0.
  std::int64_t loudest = rules::zero_line;
  std::int64_t loudest_step = -1;
  // Of the lists, the one whose value lies farthest from the zero line at
  // that step, the first of equals, by its place among the inputs; and that
  // value. combine_lists() alone tells them.
  std::size_t widest = 0;
  std::int32_t widest_value = rules::zero_line;
  // The readers that ended on a fault (text that is not a number, a failed
  // read), by their place among the inputs, in the order met: each tells
  // what it met.
  std::vector<std::size_t> broken;
  std::vector<ListSummary> lists;  // for combine_lists(), one per list
};

// sums[j] = rows[j] + rows[stride + j] + … (one term a list, `lists` in
// all) - bias, for j < count: the combined values of `count` steps, row k
// holding list k's values. The rule step by step; the fast paths
// (fast/combiner.h) give the same sums as the kernel sum_steps (kernels.h).
void sum_steps_plain(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                     std::int64_t bias, std::int64_t* sums);

// The bytes of a five-digit record as the lists hold it after the record
// before: its line's end (" \n") and then the five digits.
inline constexpr std::size_t five_digit_frame = 7;

// Sums steps straight from the bytes of the lists, where each of them holds
// five-digit records: frames[k] is where list k's reading stands, right
// after the digits of a record, and holds count frames (five_digit_frame
// bytes each) and one byte more. Returns how many steps s it summed, and
// sets sums[j] = record j of list 0 + … + record j of list lists - 1 - bias
// for j < s: the steps up to the first whose bytes in some list are not a
// five-digit record's frame (a line's end, five digits, and then a byte that
// is no digit), all of them where there is none. The fast paths (the kernel
// sum_frames, fast/combiner.h) give the same steps and sums.
std::size_t sum_frames_plain(const char* const* frames, std::size_t lists, std::size_t count, std::int64_t bias,
                             std::int64_t* sums);
// sum_frames_plain() of the steps from `first` on, frames[k] still standing
// at step 0: how many of them it summed, into sums[first …].
std::size_t sum_frames_from(const char* const* frames, std::size_t lists, std::size_t first, std::size_t count,
                            std::int64_t bias, std::int64_t* sums);

// Whether the offset value a lies farther over full scale than b: full
// scale is 32767 above the zero line and 32768 below it, as a 16-bit sample
// holds them, so +32768 is louder than -32768 and as loud as nothing else.
bool louder(std::int64_t a, std::int64_t b);

// The voice bias of n voices: their sum minus it is one offset value again.
constexpr std::int64_t voice_bias(int voice_count) { return (voice_count - 1) * std::int64_t{rules::zero_line}; }

// The steps summed at a time, each voice's in a row of its own, and how far
// apart the rows lie: a cache line more than a batch, since rows a power of
// two apart put the same step of every row into the same few sets of the
// cache, and the summing, which takes a step of every row at once, would
// evict its own rows.
inline constexpr std::size_t summed_batch = 4096;
inline constexpr std::size_t summed_row_stride = summed_batch + 64 / sizeof(std::int32_t);

// Sums the values of a set's voices step by step, encodes the sums and
// appends them to `out`, noting in `result` what combine_lists() notes of
// them: the samples, the clipped ones, the loudest and the voice that swings
// widest there. The one statement of the summing, for the lists read from
// files and for voices drawn in memory alike.
class StepSummer {
 public:
  // Sums `voices` values a step, less `bias`, with `kernels`.
  StepSummer(rules::BlockWriter& out, std::size_t voices, std::int64_t bias, const rules::Kernels& kernels,
             CombineResult& result);

  // Sums the `steps` steps of `rows`, voice k's values at rows[k * stride …].
  void put(const std::int32_t* rows, std::size_t stride, std::size_t steps);

  // Encodes the sums of `steps` steps, summed elsewhere; returns the place
  // among them of the step that is now the loudest clipped one, whose
  // voices' values note_widest() is then to be given, or -1.
  std::ptrdiff_t put_sums(const std::int64_t* sums, std::size_t steps);

  // Notes the voice that swings widest at the loudest step, from its
  // values, values[k * stride] for voice k.
  void note_widest(const std::int32_t* values, std::size_t stride);

 private:
  SampleEncoder encoder_;
  std::size_t voices_;
  std::int64_t bias_;
  rules::SumSteps sum_steps_;
  CombineResult& result_;
  std::vector<std::int64_t> sums_;
};

// Appends one sample per record of lists[0]: step j sums record j of every
// list, minus `bias`. Every list is read record by record, so records of
// differing widths still meet their own step. A list that ends early (or
// holds text that is not a number) keeps its last value from there on; the
// first list ending ends the output, and the records the others hold beyond
// it are counted. All lists must be open. Reads, sums and encodes with
// `kernels`.
CombineResult combine_lists(std::span<rules::BlockReader* const> lists, std::int64_t bias, rules::BlockWriter& out,
                            const rules::Kernels& kernels);

// The two-voice reading: each record of `first` plus the byte of `second`
// at the record's number (1, 2, …; -1 past its end), with no bias, encoded
// with `kernels`.
CombineResult add_byte_per_record(rules::BlockReader& first, rules::BlockReader& second, rules::BlockWriter& out,
                                  const rules::Kernels& kernels);

}  // namespace rules
