// The header builder: the WAV header, the summary, and the generators it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "header/wav_header.h"
#include "pipeline/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"

namespace {

using testing::HasSubstr;
using testing_support::hex;
using testing_support::header_of;
using testing_support::RunDir;

TEST(WavHeader, LaysOutEveryField) {
  EXPECT_EQ(hex(header_of(1000)),
            "52 49 46 46 F4 07 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
            "44 AC 00 00 88 58 01 00 02 00 10 00 64 61 74 61 D0 07 00 00");
}

TEST(WavHeader, HoldsTooLargeTotalsToTheLargestSizesThatFit) {
  auto fitting = header::wav_sizes(2147483629);
  EXPECT_TRUE(fitting.fits);
  EXPECT_EQ(fitting.data_size, 4294967258u);
  EXPECT_EQ(fitting.riff_chunk_size, 4294967294u);
  auto over = header::wav_sizes(2147483630);
  EXPECT_FALSE(over.fits);
  EXPECT_EQ(over.data_size, 4294967258u);
  EXPECT_EQ(over.riff_chunk_size, 4294967294u);
}

// A fixture generator that logs its name and arguments, then leaves `voice`.
void add_generator(const RunDir& dir, const std::string& name, const std::string& voice) {
  testing_support::add_voice_generator(dir, name, voice, "echo \"" + name + " $#\" >> generators.log");
}

struct SummaryCase {
  const char* name;
  const char* voice_1;
  const char* summary;
  std::uint32_t data_size;
  const char* errors = "";
};

TEST(HeaderBuilder, CountsTheSamplesOfVoice1) {
  const SummaryCase cases[] = {
      {"one thousand samples", "32768 1\\n40000 999\\n", "1000", 2000},
      {"empty voice", "", "0", 0, "tolvarZent3: zent1de3.kvl has no samples; the piece will be empty\n"},
      {"no line feed after the summary", "32768 441000", "441000", 882000},
      {"counts of 1 or less count one sample", "1 10\\n2 4\\n3 1\\n4 0\\n", "16", 32},
      {"negative counts", "1 10\\n2 -3\\n", "11", 22},
      {"a lone last amplitude", "1 10\\n2 4\\n3", "18", 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("tolvarZent3");
    add_generator(dir, "zent1de3", c.voice_1);
    add_generator(dir, "zent2de3", "1 5");
    add_generator(dir, "zent3de3", "1 5");
    auto result = dir.run("tolvarZent3");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.read("tolvar.txt"), c.summary);
    auto expected = header::wav_header({c.data_size + 36, c.data_size, true});
    EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(std::string(expected.begin(), expected.end())));
  }
}

TEST(HeaderBuilder, WritesTheHeaderOfOneThousandSamplesExactly) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_generator(dir, "ezent1de1", "32768 1\\n40000 999\\n");
  EXPECT_EQ(dir.run("etolvarZent1").status, 0);
  EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(header_of(1000)));
  EXPECT_EQ(dir.read("tolvarbase.wav").size(), 44u);
}

TEST(HeaderBuilder, RunsItsOwnGeneratorsInOrderWithoutArguments) {
  for (const auto& set : pipeline::all_sets) {
    SCOPED_TRACE(set.header_builder().c_str());
    RunDir dir;
    dir.add_program(set.header_builder().view());
    std::string expected_log;
    for (const auto& any_set : pipeline::all_sets) {
      for (int k = 1; k <= any_set.voice_count; ++k) {
        std::string name(any_set.voice_generator(k).view());
        add_generator(dir, name, "32768 1");
        if (any_set.prefix == set.prefix && any_set.voice_count == set.voice_count) {
          expected_log += name + " 0\n";
        }
      }
    }
    auto result = dir.run(set.header_builder().view());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("generators.log"), expected_log);
    EXPECT_EQ(dir.read("tolvar.txt"), "1");
  }
}

TEST(HeaderBuilder, ReportsFailingGeneratorsAndStillRunsTheRest) {
  RunDir dir;
  dir.add_program("tolvarZent3");
  add_generator(dir, "zent1de3", "32768 1\\n32768 9");
  dir.write_script("zent3de3", "echo zent3de3 >> generators.log\nkill -9 $$");
  auto result = dir.run("tolvarZent3");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr("tolvarZent3: ./zent2de3 failed with status 127\n"));
  EXPECT_THAT(result.errors, HasSubstr("tolvarZent3: ./zent3de3 "));
  EXPECT_EQ(dir.read("generators.log"), "zent1de3 0\nzent3de3\n");
  EXPECT_EQ(dir.read("tolvar.txt"), "10");
}

TEST(HeaderBuilder, WritesAnEmptyTemplateWhenVoice1IsMissing) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  dir.write("tolvar.txt", "1234");
  dir.write_script("ezent1de1", "true");
  auto result = dir.run("etolvarZent1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "etolvarZent1: cannot open ezent1de1.kvl: No such file or directory\n");
  EXPECT_EQ(dir.read("tolvar.txt"), "");
  EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(header_of(0)));
}

TEST(HeaderBuilder, CountsWhatCameBeforeTextInVoice1) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_generator(dir, "ezent1de1", "32768 1\\n32768 9\\n5 ?");
  auto result = dir.run("etolvarZent1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "etolvarZent1: ezent1de1.kvl:3: not a number: \"?\"\n");
  EXPECT_EQ(dir.read("tolvar.txt"), "19");
  EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(header_of(19)));
}

TEST(HeaderBuilder, CutsSizesThatDoNotFitAWavFile) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_generator(dir, "ezent1de1", "1 2147483647\\n1 2147483647\\n1 5\\n");
  auto result = dir.run("etolvarZent1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "etolvarZent1: voice 1 has 4294967299 samples, more than a WAV file holds; its sizes "
            "are cut to the largest that fit\n");
  EXPECT_EQ(dir.read("tolvar.txt"), "4294967299");
  EXPECT_EQ(hex(dir.read("tolvarbase.wav").substr(0, 8)), "52 49 46 46 FE FF FF FF");
}

TEST(HeaderBuilder, LeavesAnOldTemplateWhenANewOneCannotBeWritten) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_generator(dir, "ezent1de1", "32768 1");
  dir.write("tolvarbase.wav", "old template");
  std::filesystem::permissions(dir.path_of("tolvarbase.wav"), std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::others_read);
  auto result = dir.run_unprivileged("etolvarZent1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "etolvarZent1: cannot create tolvarbase.wav: Permission denied\n");
  EXPECT_EQ(dir.read("tolvarbase.wav"), "old template");
}

}  // namespace
