// Whole voices read and drawn: the worked examples on every path of the
// kernels, and the limit of what a WAV file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/file_io.h"
#include "rules/draw_voice.h"
#include "tests/support/every_path.h"
#include "tests/support/sinks.h"
#include "tests/support/worked_examples.h"

namespace {

using testing_support::RunCollector;
namespace worked = testing_support::worked;

// A voice drawn with `kernels`, read and drawn alike, into a callable and
// into a sink of runs, which must agree.
std::vector<std::int32_t> draw_voice_limited(const char* voice, std::int64_t limit, rules::VoiceSummary& summary,
                                             const rules::Kernels& kernels = rules::chosen_kernels()) {
  effects::Reader file(5);
  file.open_memory("voice.kvl", voice);
  rules::VoiceReader pairs(file, kernels);
  rules::VoiceDrawer drawer(kernels);
  std::vector<std::int32_t> samples;
  summary = rules::draw_voice_up_to(pairs, drawer, [&](std::int32_t s) { samples.push_back(s); }, limit);

  effects::Reader again(7);
  again.open_memory("voice.kvl", voice);
  rules::VoiceReader pairs_again(again, kernels);
  rules::VoiceDrawer drawer_again(kernels);
  auto runs = std::make_unique<RunCollector<7>>();
  rules::VoiceSummary summary_again = rules::draw_voice_up_to(pairs_again, drawer_again, *runs, limit);
  runs->flush();
  EXPECT_EQ(runs->samples, samples);
  EXPECT_EQ(summary_again.samples, summary.samples);
  EXPECT_EQ(summary_again.cut, summary.cut);
  return samples;
}

// Whole voices drawn through the table of every path.
class DrawVoice : public testing_support::OnEveryPath {};
INSTANTIATE_TEST_SUITE_P(Paths, DrawVoice, testing_support::every_path(), testing_support::path_name);

// The worked examples, read and drawn by every path.
TEST_P(DrawVoice, DrawsTheWorkedExamples) {
  for (const worked::DrawnVoice& example : {worked::transition, worked::first_curve_from_zero, worked::odd_count,
                                           worked::negative_samples, worked::rise_over_2}) {
    const std::string voice = example.file();
    SCOPED_TRACE(voice);
    rules::VoiceSummary summary;
    EXPECT_EQ(draw_voice_limited(voice.c_str(), 1000, summary, kernels()), example.samples);
    EXPECT_EQ(summary.samples, static_cast<std::int64_t>(example.samples.size()));
    EXPECT_FALSE(summary.cut);
  }
}

// No voice draws more samples than a WAV file can hold: the first ones are
// kept, in both halves of a transition, and the rest left out.
TEST_P(DrawVoice, StopsAtTheLimit) {
  const std::vector<std::int32_t>& five_lines = worked::transition.samples;
  const std::string voice = worked::transition.file();
  for (std::int64_t limit : {0, 1, 2, 5, 6, 7, 11, 16, 17, 18, 1000}) {
    SCOPED_TRACE(limit);
    rules::VoiceSummary summary;
    auto samples = draw_voice_limited(voice.c_str(), limit, summary, kernels());
    std::size_t kept = std::min<std::size_t>(limit, five_lines.size());
    EXPECT_EQ(samples, std::vector<std::int32_t>(five_lines.begin(), five_lines.begin() + kept));
    EXPECT_EQ(summary.samples, static_cast<std::int64_t>(kept));
    EXPECT_EQ(summary.cut, limit < 17);
    EXPECT_FALSE(summary.starts_from_zero);
  }
  rules::VoiceSummary summary;
  draw_voice_limited("40000 3\n", 100, summary, kernels());
  EXPECT_TRUE(summary.starts_from_zero);
  draw_voice_limited("0 1\n40000 3\n", 100, summary, kernels());
  EXPECT_FALSE(summary.starts_from_zero);
}

// Counts at the 32-bit limit stop at the limit too, without drawing the rest,
// and so does a held level that is the last pair: either way the voice holds
// the limit's samples and is cut.
TEST_P(DrawVoice, StopsInsideTheLongestCounts) {
  for (const char* voice : {"32768 1\n32768 2147483647\n32768 2147483647\n", "32768 1\n32768 10\n"}) {
    SCOPED_TRACE(voice);
    rules::VoiceSummary summary;
    auto samples = draw_voice_limited(voice, 3, summary, kernels());
    EXPECT_TRUE(summary.cut);
    EXPECT_EQ(summary.samples, 3);
    EXPECT_EQ(samples, (std::vector<std::int32_t>{32768, 32768, 32768}));
  }
  static_assert(rules::most_samples == (4294967295 - 44) / 2);
}

// Counts the samples it is handed, in runs as the record sink takes them.
struct CountingSink {
  static constexpr std::size_t batch = 4096;
  std::int64_t count = 0;
  std::int32_t space[batch];
  std::int32_t* room(std::size_t) { return space; }
  void commit(std::size_t taken) { count += static_cast<std::int64_t>(taken); }
  void operator()(std::int32_t) { ++count; }
};

// The curve builder's own cut: a voice of 2^31 + 1 samples is drawn up to
// most_samples exactly, the most a WAV file holds, and no further.
TEST(DrawVoiceOnTheChosenPath, CutsAVoiceAtTheMostAWavFileHolds) {
  std::string voice = "32768 1\n";
  for (int k = 0; k < (1 << 19); ++k) voice += k % 2 ? "32768 4096\n" : "32769 4096\n";
  effects::Reader file;
  file.open_memory("voice.kvl", voice);
  rules::VoiceReader pairs(file);
  rules::VoiceDrawer drawer(rules::chosen_kernels());
  auto sink = std::make_unique<CountingSink>();
  rules::VoiceSummary summary = rules::draw_voice(pairs, drawer, *sink);
  EXPECT_EQ(summary.samples, 2147483625);
  EXPECT_EQ(sink->count, 2147483625);
  EXPECT_TRUE(summary.cut);
}

}  // namespace
