// The transition: the plain statement on the worked examples, and the
// transition and the runs of every path of the kernels against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "rules/transition.h"
#include "rules/voice_file.h"
#include "tests/support/every_path.h"
#include "tests/support/exponentials.h"
#include "tests/support/sinks.h"
#include "tests/support/worked_examples.h"

namespace {

using testing_support::RunCollector;
using testing_support::VectorSink;
namespace worked = testing_support::worked;

std::vector<std::int32_t> plain_transition(std::int32_t prev, std::int32_t amp, std::int32_t n,
                                           std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
  VectorSink sink;
  std::int64_t drawn = rules::draw_transition_plain(prev, amp, n, sink, limit);
  EXPECT_EQ(drawn, static_cast<std::int64_t>(sink.samples.size()));
  return sink.samples;
}

// A voice drawn pair by pair by the plain statement, from 0.
std::vector<std::int32_t> plain_voice(const std::vector<rules::Pair>& pairs) {
  std::vector<std::int32_t> samples;
  std::int32_t prev = 0;
  for (auto [amp, n] : pairs) {
    auto drawn = plain_transition(prev, amp, n);
    samples.insert(samples.end(), drawn.begin(), drawn.end());
    prev = amp;
  }
  return samples;
}

// The worked examples of the rule, on the plain statement itself.
TEST(PlainTransition, DrawsTheWorkedExamples) {
  const worked::DrawnVoice examples[] = {
      worked::transition,
      worked::first_curve_from_zero,
      worked::odd_count,
      worked::negative_samples,
      {{{32768, 1}, {32768, 5}}, {32768, 32768, 32768, 32768, 32768, 32768}},
      {{{100, 1}, {200, 0}, {300, -5}}, {100, 200, 300}},
      // x in single precision decides the last sample: see below.
      {{{32768, 1}, {52553, 2}}, {32768, 33057, 52263}},
      // A step past 32 bits is held to 2147483647: half = 1073741824, and
      // over 4, tau = 0.5660742, e^x = 0.0292141, 0.1709212 at h = 2, 1 and
      // i = 1, 2 the same in turn.
      {{{-2147483647 - 1, 1}, {2147483647, 4}},
       {-2147483647 - 1, -2116115296, -1963958416, 1963958415, 2116115295}},
  };
  for (const auto& example : examples) EXPECT_EQ(plain_voice(example.pairs), example.samples);
  // 32768 to 52553 over 2: half = 9892.5 and tau = 0.2830371; at i = 1,
  // -1 / tau = -3.53310546 rounds to -3.53310537 in single precision, so
  // v = e^x x half is 289.00003, not 289, and the sample 52553 - v is
  // truncated to 52263, where x kept in double precision gives 52264.
  const double tau = (1.0 - std::exp(-2.0 / (2.0 * 6.5535))) * 2.0;
  const float half = 9892.5f;
  const float v_single = static_cast<float>(std::exp(static_cast<double>(static_cast<float>(-1.0 / tau))) * half);
  const float v_double = static_cast<float>(std::exp(-1.0 / tau) * half);
  EXPECT_EQ(static_cast<std::int32_t>(52553.0 - v_single), 52263);
  EXPECT_EQ(static_cast<std::int32_t>(52553.0 - v_double), 52264);
  // The first n samples, in both halves, when the limit cuts a pair.
  for (std::int64_t limit : {0, 1, 4, 5, 6, 9, 10, 11}) {
    auto whole = plain_transition(32768, 40000, 10);
    EXPECT_EQ(plain_transition(32768, 40000, 10, limit),
              std::vector<std::int32_t>(whole.begin(), whole.begin() + std::min<std::int64_t>(limit, 10)));
  }
}

// A path's transition drawn sample by sample and in runs of either batch,
// each checked against the plain statement.
void expect_fast_is_plain(rules::Transition& transition, std::int32_t prev, std::int32_t amp, std::int32_t n,
                          std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
  const std::vector<std::int32_t> plain = plain_transition(prev, amp, n, limit);
  RunCollector<1> one_at_a_time;
  transition.draw(prev, amp, n, one_at_a_time, limit);
  one_at_a_time.flush();
  RunCollector<7> short_runs;
  transition.draw(prev, amp, n, short_runs, limit);
  short_runs.flush();
  auto long_runs = std::make_unique<RunCollector<4096>>();
  transition.draw(prev, amp, n, *long_runs, limit);
  long_runs->flush();
  ASSERT_EQ(one_at_a_time.samples, plain) << prev << " -> " << amp << " over " << n << ", one at a time";
  ASSERT_EQ(short_runs.samples, plain) << prev << " -> " << amp << " over " << n << ", in short runs";
  ASSERT_EQ(long_runs->samples, plain) << prev << " -> " << amp << " over " << n << ", in long runs";
}

// The transition of every path of the kernels against the plain statement:
// on the plain path, the table's door to it.
class TransitionOnEveryPath : public testing_support::OnEveryPath {
 protected:
  using Kind = rules::TransitionMemory::Kind;
  std::unique_ptr<rules::Transition> transition(Kind memory = Kind::huge_page) {
    return kernels().new_transition({memory, nullptr});
  }
};
INSTANTIATE_TEST_SUITE_P(Paths, TransitionOnEveryPath, testing_support::every_path(), testing_support::path_name);

// Every count to 1201, so runs of every length from 0 to 601, and runs of
// 4096; kept rows, the cached longer ones, the computed ones beyond them and
// none kept at all; both directions and steps up to the full 32-bit range.
TEST_P(TransitionOnEveryPath, MatchesThePlainRuleForRunsOfEveryLength) {
  auto exps_kept = transition();
  auto ordinary_pages_kept = transition(Kind::ordinary_pages);
  auto no_rows_kept = transition(Kind::none);
  rules::Transition& exps = *exps_kept;
  rules::Transition& ordinary_pages = *ordinary_pages_kept;
  rules::Transition& no_rows = *no_rows_kept;
  for (std::int32_t n = -2; n <= 1201; ++n) {
    expect_fast_is_plain(exps, 32768, 40000, n);
    expect_fast_is_plain(exps, 40000, 32768 - n, n);
  }
  for (std::int32_t n : {8192, 8193, 4096, 4097, 4159, 5001, 600, 101}) {
    expect_fast_is_plain(exps, 32768, 29000, n);
    expect_fast_is_plain(no_rows, 29000, 32768, n);
    expect_fast_is_plain(ordinary_pages, 29000, 32768, n);
  }
  std::mt19937 random(11);
  auto any_amp = [&] { return static_cast<std::int32_t>(random()); };
  auto audio_amp = [&] { return static_cast<std::int32_t>(random() % 65536); };
  for (int trial = 0; trial < 3000; ++trial) {
    std::int32_t n = trial % 3 == 0 ? static_cast<std::int32_t>(random() % 600)
                                    : static_cast<std::int32_t>(random() % 9000) - 10;
    expect_fast_is_plain(trial % 11 == 0 ? no_rows : exps, trial % 5 == 0 ? any_amp() : audio_amp(),
                         trial % 7 == 0 ? any_amp() : audio_amp(), n);
  }
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  for (auto [prev, amp] : {std::pair{lowest, highest}, {highest, lowest}, {0, highest}, {lowest, 0}, {highest - 5, highest}}) {
    for (std::int32_t n : {2, 3, 16, 17, 101, 5001}) expect_fast_is_plain(exps, prev, amp, n);
  }
  // Cut anywhere in either half.
  for (std::int64_t limit : {0, 1, 7, 8, 9, 50, 51, 99, 100}) expect_fast_is_plain(exps, 32768, 40000, 100, limit);
  // A pair that holds its level (rests and held notes), and its neighbours,
  // a step of one either way: short and past every row and batch, at the
  // ends of the range and cut anywhere.
  for (std::int32_t level : {32768, 0, 1, -1, lowest + 1, highest - 1}) {
    for (std::int32_t n : {-1, 0, 1, 2, 3, 7, 8, 15, 4095, 4096, 4097, 8193, 20001}) {
      for (std::int32_t amp : {level, level - 1, level + 1}) {
        expect_fast_is_plain(exps, level, amp, n);
        expect_fast_is_plain(no_rows, level, amp, n);
      }
    }
  }
  for (std::int64_t limit : {0, 1, 6, 7, 8, 4096, 4097, 9999}) expect_fast_is_plain(exps, 32768, 32768, 10000, limit);
}

// A path's whole pair drawn in place against the plain statement, into
// memory with a guard past its end that must stay as it was.
void expect_whole_is_plain(rules::Transition& transition, std::int32_t prev, std::int32_t amp, std::int32_t n) {
  const std::vector<std::int32_t> plain = plain_transition(prev, amp, n);
  constexpr std::int32_t guard = 12345678;
  std::vector<std::int32_t> out(plain.size() + 8, guard);
  const std::int64_t drawn = transition.draw_whole(prev, amp, n, out.data());
  ASSERT_EQ(drawn, static_cast<std::int64_t>(plain.size())) << prev << " -> " << amp << " over " << n;
  ASSERT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + drawn), plain)
      << prev << " -> " << amp << " over " << n << ", whole in place";
  ASSERT_EQ(std::count(out.begin() + drawn, out.end(), guard), 8) << prev << " -> " << amp << " over " << n;
}

// The same counts, steps and memories as above, each pair drawn whole in
// place, as a voice's short pairs are.
TEST_P(TransitionOnEveryPath, DrawsAWholePairInPlaceAsThePlainRuleDoes) {
  auto exps_kept = transition();
  auto ordinary_pages_kept = transition(Kind::ordinary_pages);
  auto no_rows_kept = transition(Kind::none);
  for (rules::Transition* t : {exps_kept.get(), ordinary_pages_kept.get(), no_rows_kept.get()}) {
    for (std::int32_t n = -2; n <= 1201; ++n) {
      expect_whole_is_plain(*t, 32768, 40000, n);
      expect_whole_is_plain(*t, 40000, 32768 - n, n);
    }
    for (std::int32_t n : {8192, 8193, 4096, 4097, 4159, 5001}) expect_whole_is_plain(*t, 32768, 29000, n);
  }
  std::mt19937 random(12);
  auto any_amp = [&] { return static_cast<std::int32_t>(random()); };
  auto audio_amp = [&] { return static_cast<std::int32_t>(random() % 65536); };
  for (int trial = 0; trial < 3000; ++trial) {
    std::int32_t n = trial % 3 == 0 ? static_cast<std::int32_t>(random() % 600)
                                    : static_cast<std::int32_t>(random() % 9000) - 10;
    expect_whole_is_plain(trial % 11 == 0 ? *no_rows_kept : *exps_kept, trial % 5 == 0 ? any_amp() : audio_amp(),
                          trial % 7 == 0 ? any_amp() : audio_amp(), n);
  }
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  for (auto [prev, amp] : {std::pair{lowest, highest}, {highest, lowest}, {0, highest}, {lowest, 0}, {highest - 5, highest}}) {
    for (std::int32_t n : {2, 3, 16, 17, 101, 5001}) expect_whole_is_plain(*exps_kept, prev, amp, n);
  }
  for (std::int32_t level : {32768, 0, lowest + 1, highest - 1}) {
    for (std::int32_t n : {-1, 0, 1, 2, 3, 7, 8, 4096, 4097}) {
      for (std::int32_t amp : {level, level - 1, level + 1}) expect_whole_is_plain(*exps_kept, level, amp, n);
    }
  }
}

// A sample is prev + v or amp - v truncated toward zero, and held to the
// 32-bit range where it would leave it.
TEST(PlainTransition, TruncatesSamplesAndHoldsThemToThe32BitRange) {
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  const std::pair<double, std::int32_t> cases[] = {
      {40000.9, 40000},        {-99.7, -99},          {0.9, 0},
      {-0.9, 0},               {2147483646.0, 2147483646}, {2147483646.9, 2147483646},
      {2147483647.0, highest}, {2147483647.5, highest}, {1e12, highest},
      {-2147483647.0, -2147483647}, {-2147483647.9, -2147483647}, {-2147483648.0, lowest},
      {-2147483648.9, lowest}, {-1e12, lowest},
  };
  for (auto [value, sample] : cases) EXPECT_EQ(rules::to_sample(value), sample) << std::fixed << value;
}

// The kernel draw_run of every path against sample_at(), the rule's own
// sample: the vector lanes restate it, and here they are held to it, sample
// by sample, for runs of every length to 40 from any place in the values,
// both ways, with steps out to the ends of the 32-bit range.
class RunsOnEveryPath : public testing_support::OnEveryPath {};
INSTANTIATE_TEST_SUITE_P(Paths, RunsOnEveryPath, testing_support::every_path(), testing_support::path_name);

TEST_P(RunsOnEveryPath, DrawEverySampleAsTheRuleDoes) {
  const std::vector<double> e = testing_support::exponentials_to_draw();
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  const std::pair<std::int32_t, std::int32_t> pairs[] = {
      {32768, 40000}, {40000, 30000}, {0, -100}, {5, 5}, {lowest, highest}, {highest, lowest},
      {0, highest}, {lowest, 0}, {highest - 5, highest}, {lowest + 5, lowest}};
  constexpr std::int32_t untouched = 12345678;
  for (auto [prev, amp] : pairs) {
    for (auto [base, half, subtract] : testing_support::halves_of(prev, amp)) {
      for (std::size_t from = 0; from < 8; ++from) {
        for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 40u}) {
          std::vector<std::int32_t> out(count + 1, untouched);
          kernels().draw_run(e.data() + from, count, base, half, subtract, out.data());
          for (std::size_t j = 0; j < count; ++j) {
            ASSERT_EQ(out[j], rules::sample_at(e[from + j], base, half, subtract))
                << prev << " -> " << amp << " from " << base << ", sample " << j << " of " << count;
          }
          ASSERT_EQ(out[count], untouched) << "a run of " << count << " wrote past its end";
        }
      }
      std::vector<std::int32_t> out(e.size());
      kernels().draw_run(e.data(), e.size(), base, half, subtract, out.data());
      for (std::size_t j = 0; j < e.size(); ++j) ASSERT_EQ(out[j], rules::sample_at(e[j], base, half, subtract)) << j;
    }
  }
}

TEST(PlainTransition, IsAnSCurveBetweenItsEnds) {
  std::vector<std::int32_t> rise = plain_transition(32768, 40000, 44);
  ASSERT_EQ(rise.size(), 44u);
  EXPECT_TRUE(std::is_sorted(rise.begin(), rise.end()));
  // The halves leave a gap of (amp - prev)(1 - e^(-1/tau)) around the middle.
  EXPECT_NEAR(rise[22] - rise[21], 1073, 2);
  // Even counts start and end 0.029214 of the half step from the ends.
  EXPECT_NEAR(rise.front() - 32768, 0.029214 * 3616, 1);
  EXPECT_NEAR(40000 - rise.back(), 0.029214 * 3616, 1);
}

}  // namespace
