// A voice drawn a block at a time (rules/voice_stream.h) and a piece mixed
// from such voices (rules/mix.h), held to the plain transition drawn pair
// by pair and to the combiner's rule, in blocks of every awkward size and on
// every path of the kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "rules/combiner.h"
#include "rules/draw_voice.h"
#include "rules/mix.h"
#include "rules/names.h"
#include "rules/samples.h"
#include "rules/transition.h"
#include "rules/voice_stream.h"
#include "rules/wav_header.h"
#include "tests/support/every_path.h"
#include "tests/support/seed.h"
#include "tests/support/sinks.h"
#include "tests/support/worked_examples.h"

namespace {

using testing_support::OnEveryPath;

// The samples of `pairs` as the plain transition draws them, pair by pair,
// each from the amplitude of the pair before (0 before the first).
std::vector<std::int32_t> drawn_plainly(const std::vector<rules::Pair>& pairs) {
  testing_support::VectorSink sink;
  std::int32_t prev = 0;
  for (const rules::Pair& pair : pairs) {
    rules::draw_transition_plain(prev, pair.amp, pair.n, sink);
    prev = pair.amp;
  }
  return sink.samples;
}

// Hands out pairs in parts of the sizes given, over and over.
class PartsSource final : public rules::PairSource {
 public:
  PartsSource(const std::vector<rules::Pair>& pairs, std::vector<std::size_t> sizes) : pairs_(pairs), sizes_(sizes) {}
  bool more(std::vector<rules::Pair>& pairs) override {
    if (at_ == pairs_.size()) return false;
    // A part may be empty: the stream asks again.
    const std::size_t size = std::min(sizes_[part_++ % sizes_.size()], pairs_.size() - at_);
    pairs.insert(pairs.end(), pairs_.begin() + static_cast<std::ptrdiff_t>(at_),
                 pairs_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
    at_ += size;
    return true;
  }

 private:
  const std::vector<rules::Pair>& pairs_;
  std::vector<std::size_t> sizes_;
  std::size_t at_ = 0, part_ = 0;
};

// The voices the tests draw: the worked examples, and pairs about the sizes
// where the stream changes its way: a held level, a short pair, the longest
// drawn whole (long_pair) and one past it, drawn a part at a time.
std::vector<std::vector<rules::Pair>> voices() {
  constexpr std::int32_t whole = rules::VoiceStream::long_pair;
  std::vector<std::vector<rules::Pair>> all = {
      testing_support::worked::transition.pairs,
      testing_support::worked::first_curve_from_zero.pairs,
      testing_support::worked::odd_count.pairs,
      testing_support::worked::negative_samples.pairs,
      {{32768, 1}, {32768, 9000}, {40000, whole}, {30000, whole + 1}, {30000, 3}, {45000, 17001}, {20000, -3},
       {20000, 0}, {33000, 2}},
      {},
  };
  std::mt19937 random(testing_support::test_seed());
  std::vector<rules::Pair> wild{{32768, 1}};
  for (int i = 0; i < 300; ++i) {
    const int amp = std::uniform_int_distribution<int>(0, 65535)(random);
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    const int n = kind == 0 ? std::uniform_int_distribution<int>(-1, 1)(random)
                  : kind == 1 ? std::uniform_int_distribution<int>(4000, 9000)(random)
                  : kind == 2 ? wild.back().amp == amp ? 5 : std::uniform_int_distribution<int>(2, 3)(random)
                              : std::uniform_int_distribution<int>(2, 300)(random);
    wild.push_back({kind == 3 ? wild.back().amp : amp, n});
  }
  all.push_back(wild);
  return all;
}

class VoiceStreamOnEveryPath : public OnEveryPath {};

TEST_P(VoiceStreamOnEveryPath, DrawsWhatThePlainTransitionDrawsInBlocksOfAnySize) {
  for (const auto& pairs : voices()) {
    const std::vector<std::int32_t> expected = drawn_plainly(pairs);
    for (std::size_t block : {1, 2, 3, 7, 64, 4095, 4096, 4097, 100000}) {
      SCOPED_TRACE("a voice of " + std::to_string(pairs.size()) + " pairs, blocks of " + std::to_string(block));
      rules::VoiceDrawer drawer(kernels());
      rules::VoiceStream stream(pairs, drawer);
      std::vector<std::int32_t> got;
      std::vector<std::int32_t> out(block);
      for (;;) {
        const std::size_t n = stream.next(out.data(), block);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < block) break;
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(stream.summary().samples, static_cast<std::int64_t>(expected.size()));
      EXPECT_EQ(stream.summary().starts_from_zero, !pairs.empty() && pairs[0].n >= 2);
      EXPECT_FALSE(stream.summary().cut);
    }
  }
}

// Pairs handed out in parts, empty ones among them, give the same samples;
// and what is left of a voice is counted without drawing it.
TEST_P(VoiceStreamOnEveryPath, TakesItsPairsAPartAtATimeAndCountsWhatIsLeft) {
  for (const auto& pairs : voices()) {
    const std::vector<std::int32_t> expected = drawn_plainly(pairs);
    SCOPED_TRACE("a voice of " + std::to_string(pairs.size()) + " pairs");
    rules::VoiceDrawer drawer(kernels());
    PartsSource source(pairs, {1, 0, 3, 50});
    rules::VoiceStream stream(source, drawer);
    std::vector<std::int32_t> got(expected.size() / 3 + 1);
    got.resize(stream.next(got.data(), got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    EXPECT_EQ(stream.samples_left(), static_cast<std::int64_t>(expected.size() - got.size()));
  }
}

// As draw_voice() does, a stream stops at the most a WAV file holds: a
// held level past it gives exactly most_samples samples, and is cut.
TEST(VoiceStream, StopsAtTheLimit) {
  const std::vector<rules::Pair> pairs = {{32768, 1}, {32768, 2147483647}};
  rules::VoiceDrawer drawer(rules::chosen_kernels());
  rules::VoiceStream stream(pairs, drawer);
  std::vector<std::int32_t> out(1 << 20);
  std::int64_t got = 0;
  for (std::size_t n; (n = stream.next(out.data(), out.size())) > 0;) got += static_cast<std::int64_t>(n);
  EXPECT_EQ(got, 2147483625);
  EXPECT_EQ(stream.summary().samples, 2147483625);
  EXPECT_TRUE(stream.summary().cut);
}

INSTANTIATE_TEST_SUITE_P(Paths, VoiceStreamOnEveryPath, testing_support::every_path(), testing_support::path_name);

// A writer that keeps what it is given in memory.
class MemoryWriter final : public rules::BlockWriter {
 public:
  MemoryWriter() : BlockWriter([](BlockWriter& self) { static_cast<MemoryWriter&>(self).drain(); }) {
    set_buffer(buffer_, buffer_ + sizeof buffer_);
  }
  std::string bytes() {
    drain();
    return kept_;
  }

 private:
  void drain() {
    kept_.append(buffer_, static_cast<std::size_t>(cursor() - buffer_));
    set_cursor(buffer_);
  }
  char buffer_[256 + max_room];
  std::string kept_;
};

// The piece of three voices of different lengths, by the combiner's rule
// worked here step by step: each step the sum of the voices' samples less
// the bias, a shorter voice holding its last sample, held to 0 … 65535 and
// encoded low byte first; the header counts voice 1.
TEST(Mix, SumsTheVoicesAsTheCombinerDoes) {
  const std::vector<std::vector<rules::Pair>> pairs = {
      {{32768, 1}, {45000, 5000}, {40000, 3}},  // voice 1: 5004 samples
      {{32768, 1}, {60000, 4500}},              // ends early, and clips against voice 1
      {{32768, 1}, {45000, 7000}},              // goes on after voice 1
  };
  std::vector<std::vector<std::int32_t>> drawn;
  for (const auto& voice : pairs) drawn.push_back(drawn_plainly(voice));
  const std::size_t steps = drawn[0].size();
  std::string expected;
  const auto header = rules::wav_header(rules::wav_sizes(static_cast<std::int64_t>(steps)));
  expected.append(reinterpret_cast<const char*>(header.data()), header.size());
  std::int64_t clipped = 0;
  for (std::size_t j = 0; j < steps; ++j) {
    std::int64_t sum = -2 * std::int64_t{rules::zero_line};
    for (const auto& voice : drawn) sum += voice[std::min(j, voice.size() - 1)];
    const std::int64_t held = std::clamp<std::int64_t>(sum, 0, 65535);
    clipped += held != sum;
    const std::int64_t sample = held - 32768;
    expected += static_cast<char>(sample & 0xFF);
    expected += static_cast<char>((sample >> 8) & 0xFF);
  }

  rules::VoiceDrawer drawer(rules::chosen_kernels());
  std::vector<rules::VoiceStream> streams;
  for (const auto& voice : pairs) streams.emplace_back(voice, drawer);
  MemoryWriter out;
  const auto result =
      rules::mix_voices(streams, static_cast<std::int64_t>(steps), 2 * rules::zero_line, out, rules::chosen_kernels());
  EXPECT_TRUE(out.bytes() == expected);
  EXPECT_EQ(result.samples, static_cast<std::int64_t>(steps));
  EXPECT_GT(clipped, 0);
  EXPECT_EQ(result.clipped, clipped);
  EXPECT_EQ(result.lists[1].records, 4501);
  EXPECT_EQ(result.lists[1].last_value, drawn[1].back());
  EXPECT_EQ(result.lists[2].surplus, 7001 - static_cast<std::int64_t>(steps));
}

// A voice of more samples than a WAV file holds is refused by its curve
// builder, however little of it the piece takes: the last voice, of
// 2^31 samples, beside a voice 1 of two.
TEST(Mix, NamesAVoiceLongerThanAWavFileHolds) {
  const std::vector<std::vector<rules::Pair>> pairs = {
      {{32768, 1}, {32768, 1}}, {{32768, 3}}, {{32768, 1}, {32768, 2147483647}}};
  rules::VoiceDrawer drawer(rules::chosen_kernels());
  std::vector<rules::VoiceStream> streams;
  for (const auto& voice : pairs) streams.emplace_back(voice, drawer);
  MemoryWriter out;
  const auto result = rules::mix_voices(streams, 2, 2 * rules::zero_line, out, rules::chosen_kernels());
  EXPECT_EQ(result.broken, std::vector<std::size_t>{2});
  // One of exactly the most a WAV file holds is no fault.
  const std::vector<rules::Pair> longest{{32768, 1}, {32768, static_cast<std::int32_t>(rules::most_samples - 1)}};
  std::vector<rules::VoiceStream> fitting;
  fitting.emplace_back(pairs[0], drawer);
  fitting.emplace_back(longest, drawer);
  MemoryWriter again;
  EXPECT_EQ(rules::mix_voices(fitting, 2, rules::zero_line, again, rules::chosen_kernels()).broken,
            std::vector<std::size_t>{});
  // It is drawn, and counted, only as far as a WAV file holds.
  EXPECT_EQ(result.lists[2].records + result.lists[2].surplus, rules::most_samples);
  EXPECT_TRUE(streams[2].summary().cut);
}

// What a later voice holds past voice 1's end counts towards the most a WAV
// file holds, though it is never drawn: voice 1 of two samples, voice 2 of
// two single samples and then a level held for the rest, one sample too
// many or just enough.
TEST(Mix, CountsALaterVoicesSurplusTowardsTheLimit) {
  struct Case {
    std::int64_t held;  // the count of voice 2's last pair
    std::vector<std::size_t> broken;
  };
  const Case cases[] = {
      {rules::most_samples - 1, {1}},  // 2 + most_samples - 1 samples
      {rules::most_samples - 2, {}},   // 2 + most_samples - 2: exactly the most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    const std::vector<rules::Pair> first{{32768, 1}, {32768, 1}};
    const std::vector<rules::Pair> later{{32768, 1}, {32768, 1}, {32768, static_cast<std::int32_t>(c.held)}};
    rules::VoiceDrawer drawer(rules::chosen_kernels());
    std::vector<rules::VoiceStream> streams;
    streams.emplace_back(first, drawer);
    streams.emplace_back(later, drawer);
    MemoryWriter out;
    const auto result = rules::mix_voices(streams, 2, 2 * rules::zero_line, out, rules::chosen_kernels());
    EXPECT_EQ(result.broken, c.broken);
    EXPECT_EQ(result.lists[1].records + result.lists[1].surplus, 2 + c.held);
  }
}

}  // namespace
