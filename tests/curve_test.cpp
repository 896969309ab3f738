// The curve builder: the plain transition on the worked examples, the fast
// path against it, the drawing of whole voices, and the built programs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "effects/file_io.h"
#include "rules/draw_voice.h"
#include "rules/transition.h"
#include "rules/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/every_path.h"
#include "tests/support/run_dir.h"
#include "tests/support/sinks.h"
#include "tests/support/worked_examples.h"

namespace {

using testing_support::list_of;
using testing_support::RunCollector;
using testing_support::RunDir;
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
  // The values e^x of short and long counts, and e^x at its ends.
  std::vector<double> e{1.0, 0.5, 1e-300, 0.0};
  for (std::int32_t n : {2, 3, 10, 64, 601, 4096}) {
    const double tau = rules::tau_for(n);
    for (std::int32_t i = 1; i <= rules::split(n).R; ++i) e.push_back(rules::exp_at(i, tau));
  }
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  const std::pair<std::int32_t, std::int32_t> pairs[] = {
      {32768, 40000}, {40000, 30000}, {0, -100}, {5, 5}, {lowest, highest}, {highest, lowest},
      {0, highest}, {lowest, 0}, {highest - 5, highest}, {lowest + 5, lowest}};
  constexpr std::int32_t untouched = 12345678;
  for (auto [prev, amp] : pairs) {
    const bool falling = prev > amp;
    // The first half from prev, the second from amp, as the plain statement
    // draws them and, with the half step signed, as the fast path does.
    const float size = rules::half_step(prev, amp);
    const float signed_half = falling ? -size : size;
    for (auto [base, half, subtract] : {std::tuple{prev, size, falling}, std::tuple{amp, size, !falling},
                                         std::tuple{prev, signed_half, false}, std::tuple{amp, signed_half, true}}) {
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

// The built curve builder on a voice file.
struct CurveCase {
  const char* name;
  std::string voice;
  std::vector<std::int32_t> samples;
  int status;
  std::string errors;
};

// The warning for a voice that climbs from 0 instead of opening at the zero line.
const std::string from_zero = testing_support::from_zero_warning("forlenZent2de3", "zent2de3.kvl");
// ... and for its amplitude -100, below the range of a sample.
const std::string below_range =
    "forlenZent2de3: zent2de3.kvl:1: amplitude -100 is beyond 0 to 65535; the sum of the set's 3 voices must stay "
    "within 0 to 65535: keep each within 10922 of the zero line 32768\n";

TEST(CurveBuilder, DrawsVoiceFiles) {
  // The samples of the worked example that starts from 0, whose voice some
  // cases below write in other ways.
  const std::vector<std::int32_t> from_0 = worked::first_curve_from_zero.samples;
  const CurveCase cases[] = {
      {"five lines", worked::transition.file(), worked::transition.samples, 0, ""},
      {"first curve from 0", worked::first_curve_from_zero.file(), from_0, 0, from_zero},
      {"odd count", worked::odd_count.file(), worked::odd_count.samples, 0, ""},
      {"negative samples truncate toward zero", worked::negative_samples.file(), worked::negative_samples.samples,
       0, from_zero + below_range},
      {"equal amplitudes", "32768 1\n32768 5\n", {32768, 32768, 32768, 32768, 32768, 32768}, 0, ""},
      {"counts 1, 0 and negative", "100 1\n200 0\n300 -5\n300 3\n", {100, 200, 300, 300, 300, 300}, 0, ""},
      {"empty file", "", {}, 0, ""},
      {"white space of any kind", "\t40000\r\n\r\n2   ", from_0, 0, from_zero},
      {"a number ends at its last digit", "5 1 12-34", {5, 12}, 0, ""},
      {"leading plus", "+40000 +2", from_0, 0, from_zero},
      {"lone last amplitude", "32768 1\n32768 3\n32768", {32768, 32768, 32768, 32768, 32768, 32768, 32768}, 0, ""},
      {"lone first amplitude", "500", {500}, 0, ""},
      {"text after an amplitude", "32768 1\n32768 2\n32768 x",
       {32768, 32768, 32768, 32768, 32768}, 1,
       "forlenZent2de3: zent2de3.kvl:3: not a number: \"x\"\n"},
      {"text in place of an amplitude", "40000 2\n\nabc 5", from_0, 1,
       from_zero + "forlenZent2de3: zent2de3.kvl:3: not a number: \"abc\"\n"},
      {"number beyond 32 bits", "40000 2 2147483648 1", from_0, 1,
       from_zero + "forlenZent2de3: zent2de3.kvl:1: not a number: \"2147483648\"\n"},
      {"text right after a number", "32768 1\n40000.5 2", {32768, 40000}, 1,
       "forlenZent2de3: zent2de3.kvl:2: not a number: \"40000.5\"; the numbers are whole, without a decimal point\n"},
      {"a float's form", "32768 1\n32768.0 2", {32768, 32768}, 1,
       "forlenZent2de3: zent2de3.kvl:2: not a number: \"32768.0\"; the numbers are whole, without a decimal point\n"},
      {"a float with an exponent", "32768 1\n3.5e4 2", {32768, 3}, 1,
       "forlenZent2de3: zent2de3.kvl:2: not a number: \"3.5e4\"; the numbers are whole, without a decimal point\n"},
      // Neither a point without a digit nor text with a point is a float.
      {"a point alone", "32768 1\n. 2", {32768}, 1, "forlenZent2de3: zent2de3.kvl:2: not a number: \".\"\n"},
      {"a word with a point", "32768 1\nv1.2 2", {32768}, 1, "forlenZent2de3: zent2de3.kvl:2: not a number: \"v1.2\"\n"},
  };
  RunDir dir;
  dir.add_program("forlenZent2de3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("zent2de3.kvl", c.voice);
    dir.write("calculzent2de3.txt", "old list\n");
    auto result = dir.run("forlenZent2de3");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(dir.read("calculzent2de3.txt"), list_of(c.samples));
  }
}

// An amplitude beyond 0 … 65535 is named by its file and line, with the
// swing each voice of the set may take: 32767 / N, whole, so 10922 of three
// and 3276 of ten. The drawing is what it would be without the warning: with
// counts of 1 every sample is its amplitude.
TEST(CurveBuilder, NamesAnAmplitudeBeyondTheRangeOfASample) {
  struct Case {
    const char* name;
    const char* program;
    const char* voice_file;
    const char* sample_list;
    std::string voice;
    std::vector<long long> samples;
    std::string errors;
  };
  const std::string three = "; the sum of the set's 3 voices must stay within 0 to 65535: keep each within 10922 "
                            "of the zero line 32768\n";
  // 10001 lines before the loud one reach past the reader's first block of 64 KiB.
  std::string long_voice;
  for (int i = 0; i < 10001; ++i) long_voice += "32768 1\n";
  std::vector<long long> long_samples(10001, 32768);
  long_samples.push_back(90000);
  const Case cases[] = {
      {"the ends of the range are within it", "forlenZent2de3", "zent2de3.kvl", "calculzent2de3.txt",
       "32768 1\n0 1\n65535 1\n", {32768, 0, 65535}, ""},
      {"one above", "forlenZent2de3", "zent2de3.kvl", "calculzent2de3.txt", "32768 1\n40000 1\n82219 1\n32768 1\n",
       {32768, 40000, 82219, 32768}, "forlenZent2de3: zent2de3.kvl:3: amplitude 82219 is beyond 0 to 65535" + three},
      {"one below and one above", "forlenZent2de3", "zent2de3.kvl", "calculzent2de3.txt",
       "32768 1\n-1 1\n32768 1\n65536 1\n", {32768, -1, 32768, 65536},
       "forlenZent2de3: zent2de3.kvl:2: amplitude -1 is beyond 0 to 65535, as is 1 more amplitude after it" + three},
      {"pairs on one line, blank lines and a lone last amplitude", "forlenZent2de3", "zent2de3.kvl",
       "calculzent2de3.txt", "32768 1 70000 1\n\n-5 0 32768 1\n70001", {32768, 70000, -5, 32768, 70001},
       "forlenZent2de3: zent2de3.kvl:1: amplitude 70000 is beyond 0 to 65535, as are 2 more amplitudes after it" +
           three},
      {"a count beyond the range is no amplitude", "forlenZent2de3", "zent2de3.kvl", "calculzent2de3.txt",
       "32768 1\n32768 -70000\n", {32768, 32768}, ""},
      {"past the reader's first block", "forlenZent2de3", "zent2de3.kvl", "calculzent2de3.txt",
       long_voice + "90000 1\n", long_samples,
       "forlenZent2de3: zent2de3.kvl:10002: amplitude 90000 is beyond 0 to 65535" + three},
      {"a set of ten", "forlenZent10de10", "zent10de10.kvl", "calculzent10de10.txt", "32768 1\n65536 1\n",
       {32768, 65536},
       "forlenZent10de10: zent10de10.kvl:2: amplitude 65536 is beyond 0 to 65535; the sum of the set's 10 voices "
       "must stay within 0 to 65535: keep each within 3276 of the zero line 32768\n"},
      {"a set of one", "eforlenZent1de1", "ezent1de1.kvl", "ecalculzent1de1.txt", "32768 1\n-32768 1\n",
       {32768, -32768},
       "eforlenZent1de1: ezent1de1.kvl:2: amplitude -32768 is beyond 0 to 65535; keep the voice within 0 to 65535\n"},
      // Its list is the byte table of the two-voice reader, never summed as samples.
      {"the member of no set", "forlen", "zent2.kvl", "calculzent2.txt", "32768 1\n90000 1\n", {32768, 90000}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program(c.program);
    dir.write(c.voice_file, c.voice);
    auto result = dir.run(c.program);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_TRUE(dir.read(c.sample_list) == list_of(c.samples));
  }
  // A set whose size is a power of two: (65535 - 32768) / 16 is 2047.94, so
  // 2047, where 65536 / 16 would be an even 2048. The program is the role's
  // one program, under the name of a set that need not be built.
  RunDir dir;
  std::filesystem::copy_file(ORVEK_PROGRAM_DIR "/forlen", dir.path_of("forlenZent3de16"));
  dir.write("zent3de16.kvl", "32768 1\n65536 1\n");
  auto result = dir.run("forlenZent3de16");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "forlenZent3de16: zent3de16.kvl:2: amplitude 65536 is beyond 0 to 65535; the sum of the set's 16 voices "
            "must stay within 0 to 65535: keep each within 2047 of the zero line 32768\n");
}

TEST(CurveBuilder, EveryMemberReadsItsOwnVoiceFileAndWritesItsOwnList) {
  std::vector<rules::CurveMember> members{rules::two_voice_member};
  for (const auto& set : rules::all_sets) {
    for (int k = 1; k <= set.voice_count; ++k) members.push_back(set.member(k));
  }
  // The table's sets have 24 voices; the sets built on request add theirs.
  std::size_t on_request = 0;
  for (std::size_t i = rules::table_set_count; i < std::size(rules::all_sets); ++i) {
    on_request += static_cast<std::size_t>(rules::all_sets[i].voice_count);
  }
  ASSERT_EQ(members.size(), 25u + on_request);
  for (const auto& member : members) {
    SCOPED_TRACE(member.program.c_str());
    RunDir dir;
    dir.add_program(member.program.view());
    dir.write(member.voice_file.view(), worked::rise_over_2.file());
    auto result = dir.run(member.program.view());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.read(member.sample_list.view()), list_of(worked::rise_over_2.samples));
    EXPECT_EQ(dir.list().size(), 3u);
  }
  EXPECT_EQ(members[24].sample_list, "ecalculzent1de1.txt");  // the table's last
}

TEST(CurveBuilder, MissingVoiceFileLeavesTheOldListAlone) {
  RunDir dir;
  dir.add_program("eforlenZent10de10");
  dir.write("ecalculzent10de10.txt", "32768 \n");
  auto result = dir.run("eforlenZent10de10");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "eforlenZent10de10: cannot open ezent10de10.kvl: No such file or directory\n");
  EXPECT_EQ(dir.read("ecalculzent10de10.txt"), "32768 \n");
}

TEST(CurveBuilder, ReportsAListThatCannotBeCreated) {
  RunDir dir;
  dir.add_program("forlen");
  dir.write("zent2.kvl", "40000 2\n");
  std::filesystem::create_directory(dir.path_of("calculzent2.txt"));
  auto result = dir.run("forlen");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "forlen: calculzent2.txt is not a regular file\n");
}

// A list is written under a temporary name and put in place only when it is
// complete, so a full disk (here a file size limit) leaves the list before
// it, never a cut one.
// A rest of two billion samples, written as one record copied over and
// over, stops at the first failed write as well.
TEST(CurveBuilder, ReportsAFullDiskAndKeepsTheEarlierList) {
  for (const char* voice : {"32768 1\n40000 2\n", "32768 1\n32768 2000000000\n"}) {
    SCOPED_TRACE(voice);
    RunDir dir;
    dir.add_program("forlen");
    dir.write("zent2.kvl", voice);
    dir.write("calculzent2.txt", "32768 \n");
    auto result = dir.run_with_full_disk("forlen");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "forlen: cannot write calculzent2.txt: File too large\n");
    EXPECT_EQ(dir.read("calculzent2.txt"), "32768 \n");
    EXPECT_FALSE(dir.exists("calculzent2.txt.part"));
  }
}

// Where the memory for the rows of exponentials is not there, the samples
// are computed instead: the same list, and no failure.
TEST(CurveBuilder, DrawsTheSameListInASmallAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs an address space far beyond the limit";
#endif
  RunDir dir;
  dir.add_program("forlen");
  dir.write("zent2.kvl", "32768 1\n40000 100\n30000 600\n31000 5000\n");
  ASSERT_EQ(dir.run("forlen").status, 0);
  const std::string list = dir.read("calculzent2.txt");
  std::filesystem::remove(dir.path_of("calculzent2.txt"));
  dir.write_script("run-limited", "ulimit -v 8192\nexec ./forlen");
  auto result = dir.run("run-limited");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(dir.read("calculzent2.txt") == list);
}

// What a killed builder left under the temporary name is replaced.
TEST(CurveBuilder, ReplacesWhatAKilledRunLeftBehind) {
  RunDir dir;
  dir.add_program("forlen");
  dir.write("zent2.kvl", "32768 1\n");
  dir.write("calculzent2.txt.part", "32768 \n342");
  auto result = dir.run("forlen");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("calculzent2.txt"), "32768 \n");
  EXPECT_FALSE(dir.exists("calculzent2.txt.part"));
}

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
