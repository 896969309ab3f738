// The curve builder, run as a built program: voice files drawn into lists,
// the warnings and failures it tells, and every member of every set.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rules/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/worked_examples.h"

namespace {

using testing_support::list_of;
using testing_support::RunDir;
namespace worked = testing_support::worked;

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

}  // namespace
