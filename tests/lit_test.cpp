// The two-file reader lit, run as a built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/worked_examples.h"

namespace {

using testing::ElementsAre;
using testing_support::hex;
using testing_support::header_of;
using testing_support::list_of;
using testing_support::RunDir;
using testing_support::samples_of;
namespace worked = testing_support::worked;

TEST(TwoFileReader, AddsTheByteAtEachRecordsNumber) {
  const auto& example = worked::two_file_reader;
  RunDir dir;
  dir.add_program("lit");
  dir.write("calculzent1.txt", list_of(example.first));
  dir.write("calculzent2.txt", list_of(example.second));
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(hex(dir.read("orvek.wav")), example.bytes);
  // A second run appends again and deletes nothing.
  EXPECT_EQ(dir.run("lit").status, 0);
  EXPECT_EQ(hex(dir.read("orvek.wav")), std::string(example.bytes) + " " + example.bytes);
  EXPECT_THAT(dir.list(), ElementsAre("calculzent1.txt", "calculzent2.txt", "lit", "orvek.wav"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// A WAV header in front of what lit appends to is brought up to date, and
// the file is replaced whole: a link to the old one keeps it.
TEST(TwoFileReader, KeepsTheSizesOfAHeaderInFrontTrue) {
  struct Case {
    int held;  // samples behind the header already
    const char* riff;
  };
  // RIFF size 44 + 6 - 8 = 42 (2A), data size 6; a bare header: 40 (28), 4.
  for (const Case c : {Case{1, "52 49 46 46 2A 00 00 00"}, Case{0, "52 49 46 46 28 00 00 00"}}) {
    SCOPED_TRACE(std::to_string(c.held) + " samples held");
    RunDir dir;
    dir.add_program("lit");
    const std::string held = c.held ? samples_of({32768}) : "";
    const std::string old = header_of(c.held) + held;
    dir.write("orvek.wav", old);
    std::filesystem::create_hard_link(dir.path_of("orvek.wav"), dir.path_of("old.wav"));
    dir.write("calculzent1.txt", list_of(worked::two_file_reader.first));
    dir.write("calculzent2.txt", list_of(worked::two_file_reader.second));
    auto result = dir.run("lit");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(hex(dir.read("orvek.wav").substr(0, 8)), c.riff);
    EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(c.held + 2) + held) + " " + worked::two_file_reader.bytes);
    EXPECT_EQ(dir.read("old.wav"), old);
  }
  // Without a header in front there are no sizes to keep: what is there,
  // shorter than a header or as long and an odd number of bytes, is kept as
  // it was, and the samples follow it.
  for (const std::string& old : {std::string("old"), std::string(45, 'x')}) {
    SCOPED_TRACE(std::to_string(old.size()) + " bytes of no header");
    RunDir dir;
    dir.add_program("lit");
    dir.write("orvek.wav", old);
    dir.write("calculzent1.txt", list_of(worked::two_file_reader.first));
    dir.write("calculzent2.txt", list_of(worked::two_file_reader.second));
    auto result = dir.run("lit");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(hex(dir.read("orvek.wav")), hex(old) + " " + worked::two_file_reader.bytes);
  }
}

// A header in front of an odd number of bytes can tell no true length: lit
// appends nothing to it.
TEST(TwoFileReader, LeavesAHeaderBeforeAStrayByteAsItWas) {
  RunDir dir;
  dir.add_program("lit");
  const std::string old = header_of(1) + samples_of({32768}) + "x";
  dir.write("orvek.wav", old);
  dir.write("calculzent1.txt", list_of({32768}));
  dir.write("calculzent2.txt", list_of({32768}));
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "lit: orvek.wav holds a stray byte after its samples; it is left as it was\n");
  EXPECT_EQ(dir.read("orvek.wav"), old);
  EXPECT_FALSE(dir.exists("orvek.wav.part"));
}

TEST(TwoFileReader, TakesMinusOnePastTheSecondFilesEnd) {
  RunDir dir;
  dir.add_program("lit");
  dir.write("calculzent1.txt", list_of({32768, 32768, 32768, 0}));
  dir.write("calculzent2.txt", "ab");
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 0);
  // The fourth sample, 3 / 44100 s in.
  EXPECT_EQ(result.errors,
            "lit: 1 sample clipped; the loudest sum is -32769, 0.0 dB over full scale, at 0.068 ms (sample 4)\n");
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(samples_of({32768 + 'b', 32767, 32767, 0})));
}

// A read that fails partway through a file names that file, the second
// as the first: every read of the file's descriptor from byte 65536 on
// fails; started with its standard streams alone, lit reads calculzent1.txt
// through descriptor 4 and calculzent2.txt through 5.
TEST(TwoFileReader, NamesTheFileThatBrokeOffMidRead) {
  constexpr int failing_from = 65536;
  struct Case {
    int descriptor;
    const char* unreadable;
  };
  for (const Case c : {Case{4, "calculzent1.txt"}, Case{5, "calculzent2.txt"}}) {
    SCOPED_TRACE(c.unreadable);
    RunDir dir;
    dir.add_program("lit");
    // 70000 records, and a byte for each: both files run past the failing
    // byte, and the last records need the second's bytes there.
    dir.write("calculzent1.txt", list_of(std::vector<long long>(70000, 32768)));
    dir.write("calculzent2.txt", std::string(70001, 'a'));
    auto result = dir.run_line("exec '" ORVEK_BINARY_DIR "/tests/failing-reads' --on " + std::to_string(c.descriptor) +
                               " " + std::to_string(failing_from) + " ./lit");
    if (result.status == 126) GTEST_SKIP() << result.errors;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "lit: cannot read " + std::string(c.unreadable) + ": Input/output error\n");
  }
}

TEST(TwoFileReader, ReportsMissingInputsAndAppendsNothing) {
  RunDir dir;
  dir.add_program("lit");
  dir.write("orvek.wav", "old");
  dir.write("calculzent2.txt", "1");
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "lit: cannot open calculzent1.txt: No such file or directory\n");
  EXPECT_EQ(dir.read("orvek.wav"), "old");
}

}  // namespace
