// The combiner, run as a built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "rules/combiner.h"
#include "rules/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/worked_examples.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::hex;
using testing_support::header_of;
using testing_support::list_of;
using testing_support::RunDir;
using testing_support::samples_of;
namespace worked = testing_support::worked;

const std::string kept_line = " is left as it was; the voice files and sample lists are kept\n";

struct CombineCase {
  const char* name;
  std::vector<std::string> lists;  // list k of set (empty, 3)
  std::vector<int> combined;
  int status;
  std::string errors;
};

TEST(Combiner, SumsTheListsStepByStep) {
  const CombineCase cases[] = {
      {"three voices",
       {list_of(worked::three_voices.lists[0]), list_of(worked::three_voices.lists[1]),
        list_of(worked::three_voices.lists[2])},
       {worked::three_voices.combined.begin(), worked::three_voices.combined.end()}, 0, ""},
      {"records of different widths meet in their own step",
       {list_of({9999, 9999, 9999}), list_of({12345, 12345, 12345}), list_of({50000, 50000, 50000})},
       {6808, 6808, 6808}, 0, ""},
      {"widths changing record by record",
       {list_of({9, 99999, 10, 65535}), list_of({32768, 5, 64000, 0}), list_of({32768, 100, 2000, 32768})},
       {9, 34568, 474, 32767}, 0, ""},
      {"a shorter list keeps its last value",
       {list_of({32768, 32768, 32768}), list_of({32768, 40000}), list_of({32768, 32768, 32768})},
       {32768, 40000, 40000}, 0,
       "vostrel3: zent2de3 ends 1 sample (0.023 ms) before zent1de3; its last sample, 40000, is held\n"},
      {"an empty list stands at the zero line",
       {list_of({32768, 32868}), "", list_of({32768, 32768, 32768})}, {32768, 32868}, 0,
       "vostrel3: zent2de3 has no samples, zent1de3 has 2 samples (0.045 ms); it stands at the zero line 32768 throughout\n"
       "vostrel3: zent3de3 goes on 1 sample (0.023 ms) after zent1de3 ends; they are left out\n"},
      {"a longer list has its surplus ignored",
       {list_of({32768}), list_of({32768, 1, 2}), list_of({32769, 3})}, {32769}, 0,
       "vostrel3: zent2de3 goes on 2 samples (0.045 ms) after zent1de3 ends; they are left out\n"
       "vostrel3: zent3de3 goes on 1 sample (0.023 ms) after zent1de3 ends; they are left out\n"},
      // 441 samples are 441 / 44100 = 0.01 s; one fewer, 440, are
      // 9.98 ms, said to two figures.
      {"a time of 441 samples is said in seconds",
       {list_of(std::vector<long long>(442, 32768)), list_of({32768}), list_of(std::vector<long long>(442, 32768))},
       std::vector<int>(442, 32768), 0,
       "vostrel3: zent2de3 ends 441 samples (0.01 s) before zent1de3; its last sample, 32768, is held\n"},
      {"a time of 440 samples in milliseconds",
       {list_of(std::vector<long long>(442, 32768)), list_of({32768, 32768}),
        list_of(std::vector<long long>(442, 32768))},
       std::vector<int>(442, 32768), 0,
       "vostrel3: zent2de3 ends 440 samples (10 ms) before zent1de3; its last sample, 32768, is held\n"},
      // More surplus than the combiner reads at once: 5000 / 44100 = 0.113 s.
      {"a surplus of more than 4096 records",
       {list_of({32768}), list_of({32768}), list_of(std::vector<long long>(5001, 32768))}, {32768}, 0,
       "vostrel3: zent3de3 goes on 5000 samples (0.11 s) after zent1de3 ends; they are left out\n"},
      {"sums beyond both ends are clipped",
       {list_of({0, 65535, 32768}), list_of({0, 65535, 32768}), list_of({0, 65535, 32768})},
       {0, 65535, 32768}, 0,
       // 3 x 0 - 65536 is 98304 below the zero line: 20 log10(98304 / 32768) = 9.5 dB;
       // 3 x 65535 - 65536 is 98301 = 3 x 32767 above it, as loud, and later.
       // The three voices stand equally far from the zero line: the first is named.
       "vostrel3: 2 samples clipped; the loudest sum is -98304, 9.5 dB over full scale, at 0 ms (sample 1), "
       "where zent1de3 swings widest, 32768 below the zero line\n"},
      {"text in list 1 ends the samples",
       {"32768 \n32800 \nx\n32768 \n", list_of({32768, 32768, 32768}), list_of({32768, 32768, 32768})},
       {32768, 32800}, 1, "vostrel3: calculzent1de3.txt:3: not a number: \"x\"\n"},
      {"text in another list keeps its last value",
       {list_of({32768, 32768, 32768}), "32768 \n32770 \n--\n", list_of({32768, 32768, 32768})},
       {32768, 32770, 32770}, 1, "vostrel3: calculzent2de3.txt:3: not a number: \"--\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("vostrel3");
    const std::string header = header_of(static_cast<std::int64_t>(c.combined.size()));
    dir.write("orvek.wav.start", header);
    for (int k = 0; k < 3; ++k) dir.write("calculzent" + std::to_string(k + 1) + "de3.txt", c.lists[k]);
    auto result = dir.run("vostrel3");
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.errors, c.errors);
      EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header + samples_of(c.combined)));
      EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
      EXPECT_THAT(dir.list(), ElementsAre("orvek.wav", "vostrel3"));
    } else {
      // Even with every sample its header claims, a piece made from a broken
      // list is not complete.
      EXPECT_EQ(result.errors, c.errors + "vostrel3: orvek.wav" + kept_line);
      EXPECT_FALSE(dir.exists("orvek.wav"));
      EXPECT_TRUE(dir.opener_calls().empty());
      EXPECT_THAT(dir.list(), ElementsAre("calculzent1de3.txt", "calculzent2de3.txt", "calculzent3de3.txt",
                                          "orvek.wav.start", "vostrel3"));
    }
  }
}

// Run by hand, the combiner appends to what orvek.wav holds; the piece is
// complete when the header's count is reached, and orvek.wav is replaced
// whole, so a link to the file it started from keeps it.
TEST(Combiner, RunByHandCompletesWhatOrvekWavHolds) {
  RunDir dir;
  dir.add_program("evostrel1");
  const std::string begun = header_of(3) + samples_of({32768});
  dir.write("orvek.wav", begun);
  std::filesystem::create_hard_link(dir.path_of("orvek.wav"), dir.path_of("begun.wav"));
  dir.write("ecalculzent1de1.txt", list_of({32769, 32770}));
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(3) + samples_of({32768, 32769, 32770})));
  EXPECT_EQ(dir.read("begun.wav"), begun);
}

// ... and lists that would overrun the header's count make no piece: what
// orvek.wav already holds is told, not the template's count.
// A stray byte after the header is no whole sample: it holds none.
TEST(Combiner, RunByHandRefusesListsBeyondTheHeadersCount) {
  const struct {
    std::string held;
    const char* told;
  } cases[] = {
      {samples_of({32768}), "evostrel1: orvek.wav already holds 1 sample of"},
      {std::string(1, '\x01'), "evostrel1: orvek.wav already holds 0 samples of"},
      {samples_of({32768, 32768}), "evostrel1: orvek.wav already holds 2 samples of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    RunDir dir;
    dir.add_program("evostrel1");
    const std::string begun = header_of(3) + c.held;
    dir.write("orvek.wav", begun);
    dir.write("ecalculzent1de1.txt", list_of({32769, 32770, 32771}));
    auto result = dir.run("evostrel1");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.errors, testing::StartsWith(c.told));
    EXPECT_THAT(result.errors, HasSubstr(" of the 3 its header claims; the lists held 3 more\n"));
    EXPECT_EQ(dir.read("orvek.wav"), begun);
    EXPECT_TRUE(dir.exists("ecalculzent1de1.txt"));
  }
}

TEST(Combiner, EncodesOneVoiceWithoutBias) {
  RunDir dir;
  dir.add_program("evostrel1");
  dir.write("orvek.wav.start", header_of(5));
  dir.write("ecalculzent1de1.txt", list_of({32768, 32769, 0, 32767, 65535}));
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(5)) + " " + worked::encoded({32768, 32769, 0, 32767, 65535}));
}

// The clip warning says how far over full scale the loudest sum went, so
// that the voices can be made that much quieter: 41234 above the zero line
// is 20 log10(41234 / 32767) = 2.0 dB over.
TEST(Combiner, SaysHowMuchTheLoudestSumIsOverFullScale) {
  RunDir dir;
  dir.add_program("evostrel1");
  dir.write("orvek.wav.start", header_of(4));
  dir.write("ecalculzent1de1.txt", list_of({32768 + 41234, 32768 + 33000, 60000, 32768 - 32768}));
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "evostrel1: 2 samples clipped; the loudest sum is 41234, 2.0 dB over full scale, at 0 ms (sample 1)\n");
}

// The clip warning names where the loudest sum is and, of two voices or
// more, the voice that swings widest there: the voice to make quieter.
// Loudest is farthest over full scale, 32767 above the zero line and 32768
// below it (the range of a 16-bit sample): +32957 is 20 log10(32957 / 32767)
// = 0.050 dB over, printed 0.1, and -32957 is 20 log10(32957 / 32768) = 0.050
// dB over too, but 0.04995, printed 0.0. Of equally loud sums the first is
// named, and of voices equally far from the zero line the lower voice.
TEST(Combiner, NamesTheLoudestSumAndTheVoiceThatSwingsWidestThere) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::vector<long long>> lists;
    std::string errors;
  };
  // Two equally loud sums, voices 1 and 2 at step 10 and voices 2 and 3 at
  // step 4100, in the combiner's next batch of 4096 steps.
  std::vector<std::vector<long long>> apart(3, std::vector<long long>(5000, 32768));
  apart[0][10] = apart[1][10] = 62000;
  apart[1][4100] = apart[2][4100] = 62000;
  // The same with a louder sum at step 4500: 65000 + 65000 + 32768 - 65536
  // is 64464 above the zero line (5.88 dB), 4500 / 44100 s in.
  auto louder_later = apart;
  louder_later[1][4500] = louder_later[2][4500] = 65000;
  const Case cases[] = {
      // Step 2 sums to 40000 + 50000 + 45000 - 65536, 36696 above the zero
      // line (0.98 dB); voice 2 stands 50000 - 32768 above it.
      {"the widest voice where the sum is loudest", "vostrel3",
       {{32768, 40000, 32768}, {32768, 50000, 60000}, {32768, 45000, 32768}},
       "vostrel3: 1 sample clipped; the loudest sum is 36696, 1.0 dB over full scale, at 0.023 ms (sample 2), "
       "where zent2de3 swings widest, 17232 above the zero line\n"},
      // Steps 1 and 3 both sum to 34464 above the zero line (0.44 dB).
      {"two equally loud sums: the first", "vostrel3",
       {{40000, 32768, 60000}, {32768, 32768, 32768}, {60000, 32768, 40000}},
       "vostrel3: 2 samples clipped; the loudest sum is 34464, 0.4 dB over full scale, at 0 ms (sample 1), "
       "where zent3de3 swings widest, 27232 above the zero line\n"},
      // 62000 + 62000 + 32768 - 65536 is 58464 above the zero line (5.03 dB),
      // at step 11 (0.23 ms) and again at step 4101.
      {"equal sums in two batches, equal voices at each", "vostrel3", apart,
       "vostrel3: 2 samples clipped; the loudest sum is 58464, 5.0 dB over full scale, at 0.23 ms (sample 11), "
       "where zent1de3 swings widest, 29232 above the zero line\n"},
      {"the loudest in a later batch", "vostrel3", louder_later,
       "vostrel3: 3 samples clipped; the loudest sum is 64464, 5.9 dB over full scale, at 0.10 s (sample 4501), "
       "where zent2de3 swings widest, 32232 above the zero line\n"},
      {"+32957 is 0.1 dB over", "evostrel1", {{32768 + 32957}},
       "evostrel1: 1 sample clipped; the loudest sum is 32957, 0.1 dB over full scale, at 0 ms (sample 1)\n"},
      {"-32957 is 0.0 dB over", "evostrel1", {{32768 - 32957}},
       "evostrel1: 1 sample clipped; the loudest sum is -32957, 0.0 dB over full scale, at 0 ms (sample 1)\n"},
      {"+32957 is louder than -32957 before it", "evostrel1", {{32768 - 32957, 32768 + 32957}},
       "evostrel1: 2 samples clipped; the loudest sum is 32957, 0.1 dB over full scale, at 0.023 ms (sample 2)\n"},
      // 65535 and 0 are full scale and not clipped; 65536 is, by 0.0003 dB.
      {"full scale is 32767 above and 32768 below", "evostrel1", {{65535, 0, 65536}},
       "evostrel1: 1 sample clipped; the loudest sum is 32768, 0.0 dB over full scale, at 0.045 ms (sample 3)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program(c.program);
    const rules::Set set = rules::program_named(c.program)->set;
    dir.write("orvek.wav.start", header_of(static_cast<std::int64_t>(c.lists[0].size())));
    for (int k = 1; k <= set.voice_count; ++k) dir.write(set.sample_list(k).view(), list_of(c.lists[k - 1]));
    auto result = dir.run(c.program);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.errors);
  }
}

// A run of a set with one voice far too loud: its curve builder names its
// line, and the combiner names it as the voice that swings widest.
TEST(Combiner, AVoiceTooLoudIsNamedInARun) {
  RunDir dir;
  dir.add_set_programs({"", 3});
  testing_support::add_voice_generator(dir, "zent1de3", "32768 1\\n33768 1\\n32768 1\\n");
  testing_support::add_voice_generator(dir, "zent2de3", "32768 1\\n82219 1\\n32768 1\\n");
  testing_support::add_voice_generator(dir, "zent3de3", "32768 1\\n31768 1\\n32768 1\\n");
  auto result = dir.run("zent3gimra");
  EXPECT_EQ(result.status, 0);
  // The sum at step 2 is 33768 + 82219 + 31768 - 65536, 49451 above the zero
  // line: 20 log10(49451 / 32767) = 3.6 dB over full scale.
  EXPECT_EQ(result.errors,
            "forlenZent2de3: zent2de3.kvl:2: amplitude 82219 is beyond 0 to 65535; the sum of the set's 3 voices "
            "must stay within 0 to 65535: keep each within 10922 of the zero line 32768\n"
            "vostrel3: 1 sample clipped; the loudest sum is 49451, 3.6 dB over full scale, at 0.023 ms (sample 2), "
            "where zent2de3 swings widest, 49451 above the zero line\n");
  EXPECT_TRUE(dir.exists("orvek.wav"));
}

TEST(Combiner, KnowsTheVoiceBiasOfEachSet) {
  EXPECT_EQ(rules::voice_bias(10), 294912);
  EXPECT_EQ(rules::voice_bias(3), 65536);
  EXPECT_EQ(rules::voice_bias(1), 0);
  RunDir dir;
  dir.add_program("evostrel10");
  for (int k = 1; k <= 10; ++k) {
    dir.write("ecalculzent" + std::to_string(k) + "de10.txt", list_of({32768, 32768 + k}));
  }
  dir.write("orvek.wav.start", header_of(2));
  EXPECT_EQ(dir.run("evostrel10").status, 0);
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(2) + samples_of({32768, 32768 + 55})));
}

// Every file any set or the two-voice naming uses.
std::vector<std::string> every_run_file() {
  std::vector<std::string> names{"orvek.wav", "tolvar.txt", "tolvarbase.wav", "zent2.kvl",
                                 "calculzent1.txt", "calculzent2.txt", "calculzent3.txt"};
  for (const auto& set : rules::all_sets) {
    for (int k = 1; k <= set.voice_count; ++k) {
      names.emplace_back(set.voice_file(k).view());
      names.emplace_back(set.sample_list(k).view());
    }
  }
  return names;
}

TEST(Combiner, DeletesOnlyItsOwnSetsIntermediates) {
  for (const auto& set : rules::all_sets) {
    SCOPED_TRACE(set.combiner().c_str());
    RunDir dir;
    std::string combiner(set.combiner().view());
    dir.add_program(combiner);
    std::vector<std::string> kept{combiner};
    for (const auto& name : every_run_file()) {
      dir.write(name, list_of({32768}));
      bool own = false;
      for (int k = 1; k <= set.voice_count; ++k) {
        own = own || name == set.voice_file(k).view() || name == set.sample_list(k).view();
      }
      if (!own) kept.push_back(name);
    }
    dir.write("orvek.wav.start", header_of(1));
    std::sort(kept.begin(), kept.end());
    auto result = dir.run(combiner);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.list(), kept);
    EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
  }
}

// Without every list there is no piece: a partial sum would be another one.
// orvek.wav stays the last complete piece, and what it takes to make the new
// one stays too.
TEST(Combiner, KeepsEverythingWhenAListIsMissing) {
  RunDir dir;
  dir.add_program("vostrel3");
  const std::string last_piece = header_of(1) + samples_of({32800});
  dir.write("orvek.wav", last_piece);
  dir.write("orvek.wav.start", header_of(1));
  dir.write("zent1de3.kvl", "32768 1\n");
  dir.write("calculzent1de3.txt", list_of({32768}));
  dir.write("calculzent3de3.txt", list_of({32768}));
  auto result = dir.run("vostrel3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "vostrel3: cannot open calculzent2de3.txt: No such file or directory\n"
                           "vostrel3: orvek.wav" + kept_line);
  EXPECT_EQ(dir.read("orvek.wav"), last_piece);
  EXPECT_THAT(dir.list(), ElementsAre("calculzent1de3.txt", "calculzent3de3.txt", "orvek.wav", "orvek.wav.start",
                                      "vostrel3", "zent1de3.kvl"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// A cut piece never takes the name: what it takes to make it again stays,
// and nothing is opened.
TEST(Combiner, KeepsEverythingWhenTheOutputCannotBeWrittenInFull) {
  RunDir dir;
  dir.add_program("evostrel1");
  const std::string last_piece = header_of(1) + samples_of({32800});
  dir.write("orvek.wav", last_piece);
  dir.write("orvek.wav.start", header_of(1000));
  dir.write("ecalculzent1de1.txt", list_of(std::vector<long long>(1000, 32768)));
  dir.write("ezent1de1.kvl", "32768 1000");
  auto result = dir.run_with_full_disk("evostrel1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "evostrel1: cannot write orvek.wav: File too large\nevostrel1: orvek.wav" + kept_line);
  EXPECT_EQ(dir.read("orvek.wav"), last_piece);
  EXPECT_THAT(dir.list(),
              ElementsAre("ecalculzent1de1.txt", "evostrel1", "ezent1de1.kvl", "orvek.wav", "orvek.wav.start"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// The disk fails under a file part way through it, past its first block: a
// piece made from what could be read would lack samples, or have them
// shifted, so the combiner names the file and makes no piece.
TEST(Combiner, MakesNoPieceOfAFileThatCannotBeReadToItsEnd) {
  // Every read from byte 65536 on fails, and only the file of each case is
  // longer than that: a list of 10000 records of 7 bytes, or a start that
  // holds 33000 samples already, with the lists holding the rest.
  constexpr int failing_from = 65536;
  const std::string long_list = list_of(std::vector<long long>(10000, 65536));
  const std::string short_list = list_of(std::vector<long long>(10000, 0));
  struct Case {
    const char* name;
    std::string start;
    std::vector<std::string> lists;
    std::string unreadable;
  };
  const Case cases[] = {
      {"the start", header_of(33000 + 100) + samples_of(std::vector<int>(33000, 32768)),
       {list_of(std::vector<long long>(100, 65536)), list_of(std::vector<long long>(100, 0)),
        list_of(std::vector<long long>(100, 0))},
       "orvek.wav.start"},
      {"list 1", header_of(10000), {long_list, short_list, short_list}, "calculzent1de3.txt"},
      {"list 2", header_of(10000), {short_list, long_list, short_list}, "calculzent2de3.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("vostrel3");
    const std::string last_piece = header_of(1) + samples_of({32800});
    dir.write("orvek.wav", last_piece);
    dir.write("orvek.wav.start", c.start);
    for (int k = 0; k < 3; ++k) dir.write("calculzent" + std::to_string(k + 1) + "de3.txt", c.lists[k]);
    ASSERT_GT(dir.read(c.unreadable).size(), static_cast<std::size_t>(failing_from));
    auto result = dir.run_line("exec '" ORVEK_BINARY_DIR "/tests/failing-reads' " + std::to_string(failing_from) +
                               " ./vostrel3");
    if (result.status == 126) GTEST_SKIP() << result.errors;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "vostrel3: cannot read " + c.unreadable + ": Input/output error\nvostrel3: orvek.wav" + kept_line);
    EXPECT_EQ(dir.read("orvek.wav"), last_piece);
    EXPECT_THAT(dir.list(), ElementsAre("calculzent1de3.txt", "calculzent2de3.txt", "calculzent3de3.txt",
                                        "orvek.wav", "orvek.wav.start", "vostrel3"));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

// Without an opener on the search path there is nothing to open the file
// with, and nothing to say about it.
TEST(Combiner, SkipsAnOpenerThatIsNotThere) {
  RunDir dir;
  dir.add_program("evostrel1");
  dir.write("ecalculzent1de1.txt", list_of({32768}));
  dir.write("orvek.wav.start", header_of(1));
  std::filesystem::remove(dir.opener_path());
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.read("orvek.wav"), header_of(1) + samples_of({32768}));
}

// A start that is not a header the driver makes (mono, 16-bit, 44,100 Hz,
// with a RIFF size that fits its data size) is no start of a piece.
TEST(Combiner, RefusesAStartThatIsNoHeaderOfAPiece) {
  struct Case {
    const char* name;
    std::size_t at;  // the byte of header_of(1) changed
    char to;
  };
  const std::string ours = header_of(1);
  const Case cases[] = {{"a RIFF size 2 too large", 4, static_cast<char>(ours[4] + 2)},
                        {"two channels", 22, 2},
                        {"8-bit samples", 34, 8},
                        {"RIFX", 3, 'X'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("evostrel1");
    dir.write("ecalculzent1de1.txt", list_of({32768}));
    std::string start = ours;
    start[c.at] = c.to;
    dir.write("orvek.wav.start", start);
    dir.write("orvek.wav", "old");
    auto result = dir.run("evostrel1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "evostrel1: orvek.wav.start does not start with a WAV header; run ezent1gimra to make the piece\n"
              "evostrel1: orvek.wav" + kept_line);
    EXPECT_EQ(dir.read("orvek.wav"), "old");
    EXPECT_EQ(dir.read("orvek.wav.start"), start);
    EXPECT_TRUE(dir.exists("ecalculzent1de1.txt"));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

// The opener is looked for as the shell looks for it: a folder of that name
// is no opener, and an empty entry of PATH is the working directory.
TEST(Combiner, FindsTheOpenerWhereTheShellWould) {
  for (bool in_working_directory : {false, true}) {
    SCOPED_TRACE(in_working_directory ? "in the working directory" : "a folder named xdg-open");
    RunDir dir;
    dir.add_program("evostrel1");
    dir.write("ecalculzent1de1.txt", list_of({32768}));
    dir.write("orvek.wav.start", header_of(1));
    std::filesystem::remove(dir.opener_path());
    if (in_working_directory) {
      dir.write_script("xdg-open", "echo \"$@\" > opened");
    } else {
      std::filesystem::create_directory(dir.opener_path());
    }
    auto result = dir.run_line(in_working_directory ? "PATH=\":$PATH\" exec ./evostrel1" : "exec ./evostrel1");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.read("orvek.wav"), header_of(1) + samples_of({32768}));
    EXPECT_EQ(dir.exists("opened") ? dir.read("opened") : "", in_working_directory ? "orvek.wav\n" : "");
  }
}

// With an earlier piece there and without one.
TEST(Combiner, KeepsEverythingInAReadOnlyDirectory) {
  if (geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0) {
    GTEST_SKIP() << "a read-only mount needs root and mount namespaces";
  }
  for (bool earlier_piece : {true, false}) {
    SCOPED_TRACE(earlier_piece ? "an earlier piece" : "no piece yet");
    RunDir dir;
    dir.add_program("vostrel3");
    for (int k = 1; k <= 3; ++k) dir.write("calculzent" + std::to_string(k) + "de3.txt", list_of({32768}));
    if (earlier_piece) dir.write("orvek.wav", "old");
    dir.write("orvek.wav.start", header_of(1));
    auto result = dir.run_in_read_only_directory("vostrel3");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "vostrel3: cannot create orvek.wav: Read-only file system\nvostrel3: orvek.wav" + kept_line);
    EXPECT_EQ(dir.exists("orvek.wav") ? dir.read("orvek.wav") : "none", earlier_piece ? "old" : "none");
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

// Where the piece starts, or where it goes, is no regular file.
TEST(Combiner, RefusesWhatIsNoRegularFile) {
  for (bool with_start : {false, true}) {
    SCOPED_TRACE(with_start ? "a started piece beside it" : "run by hand");
    RunDir dir;
    dir.add_program("evostrel1");
    dir.write("ecalculzent1de1.txt", list_of({32768}));
    if (with_start) dir.write("orvek.wav.start", header_of(1));
    std::filesystem::create_directory(dir.path_of("orvek.wav"));
    auto result = dir.run("evostrel1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "evostrel1: orvek.wav is not a regular file\nevostrel1: orvek.wav" + kept_line);
    EXPECT_TRUE(dir.exists("ecalculzent1de1.txt"));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}
}  // namespace
