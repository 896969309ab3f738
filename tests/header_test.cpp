// The header builder: the template and the summary it writes, and the
// generators it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "rules/wav_header.h"
#include "rules/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"

namespace {

using testing::HasSubstr;
using testing_support::hex;
using testing_support::header_of;
using testing_support::RunDir;

// A fixture generator that logs its name and arguments, then leaves `voice`.
void add_logging_generator(const RunDir& dir, const std::string& name, const std::string& voice) {
  // The generator's shell expands $# when it runs, so the log records how many arguments it was
  // given: "zent1de3 0" means none. Appending with >> keeps the lines in the order the generators
  // ran.
  testing_support::add_voice_generator(dir, name, voice, "echo \"" + name + " $#\" >> generators.log");
}

// One voice 1 and what the builder must make of it. The voices spell a line break as a backslash
// and an n, since the C++ literal escapes the backslash. `data_size` is twice the number in
// `summary`, two bytes a sample.
struct SummaryCase {
  const char* name;
  const char* voice_1;
  const char* summary;
  std::uint32_t data_size;
  // Left out, it demands a run that prints nothing.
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
    add_logging_generator(dir, "zent1de3", c.voice_1);
    add_logging_generator(dir, "zent2de3", "1 5");
    add_logging_generator(dir, "zent3de3", "1 5");
    auto result = dir.run("tolvarZent3");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.read("tolvar.txt"), c.summary);
    auto expected = rules::wav_header({c.data_size + 36, c.data_size, true});
    EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(std::string(expected.begin(), expected.end())));
  }
}

TEST(HeaderBuilder, WritesTheHeaderOfOneThousandSamplesExactly) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_logging_generator(dir, "ezent1de1", "32768 1\\n40000 999\\n");
  EXPECT_EQ(dir.run("etolvarZent1").status, 0);
  EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(header_of(1000)));
  EXPECT_EQ(dir.read("tolvarbase.wav").size(), 44u);
}

TEST(HeaderBuilder, RunsItsOwnGeneratorsInOrderWithoutArguments) {
  for (const auto& set : rules::all_sets) {
    SCOPED_TRACE(set.header_builder().c_str());
    RunDir dir;
    dir.add_program(set.header_builder().view());
    std::string expected_log;
    for (const auto& any_set : rules::all_sets) {
      for (int k = 1; k <= any_set.voice_count; ++k) {
        std::string name(any_set.voice_generator(k).view());
        add_logging_generator(dir, name, "32768 1");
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

// Voice 2's generator is never created, and voice 3's logs its name and then kills itself with a
// signal that can't be caught. Both failures must be reported, yet voice 1 is still counted: 1 + 9
// = 10.
TEST(HeaderBuilder, ReportsFailingGeneratorsAndStillRunsTheRest) {
  RunDir dir;
  dir.add_program("tolvarZent3");
  add_logging_generator(dir, "zent1de3", "32768 1\\n32768 9");
  dir.write_script("zent3de3", "echo zent3de3 >> generators.log\nkill -9 $$");
  auto result = dir.run("tolvarZent3");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr("tolvarZent3: there is no zent2de3 in this directory\n"));
  EXPECT_THAT(result.errors, HasSubstr("tolvarZent3: ./zent3de3 "));
  EXPECT_EQ(dir.read("generators.log"), "zent1de3 0\nzent3de3\n");
  EXPECT_EQ(dir.read("tolvar.txt"), "10");
}

// A generator that cannot be started gets one line with the cause and the
// fix, and is not run; the others still are.
TEST(HeaderBuilder, SaysWhyAGeneratorCannotStartAndHowToFixIt) {
  struct Case {
    const char* name;
    std::string file;     // written in place of zent2de3, or nothing
    std::string content;  // its content
    bool executable;
    std::string error;
  };
  const std::string voice = "echo 32768 1 > zent2de3.kvl\n";
  const Case cases[] = {
      {"no run bit", "zent2de3", "#!/bin/sh\n" + voice, false, "zent2de3 lacks its run bit: chmod +x zent2de3"},
      {"named after its language", "zent2de3.py", "#!/usr/bin/env python3\n", true,
       "there is no zent2de3, only zent2de3.py; a program is named after its voice: "
       "rename it: mv zent2de3.py zent2de3; chmod +x zent2de3"},
      {"C++ source only", "zent2de3.cpp", "int main() {}\n", false,
       "there is no zent2de3, only zent2de3.cpp; a program is named after its voice: build it as zent2de3"},
      {"C source only", "zent2de3.c", "int main(void) { return 0; }\n", false,
       "there is no zent2de3, only zent2de3.c; a program is named after its voice: build it as zent2de3"},
      {"an interpreter that is not installed", "zent2de3", "#!/usr/bin/env orvek-no-such-python -u\n" + voice,
       true, "zent2de3 starts with #!/usr/bin/env orvek-no-such-python -u, and no orvek-no-such-python is installed"},
      {"an interpreter after two options of env", "zent2de3", "#!/usr/bin/env -i -v orvek-no-such-python\n" + voice,
       true, "zent2de3 starts with #!/usr/bin/env -i -v orvek-no-such-python, and no orvek-no-such-python is installed"},
      {"an interpreter path that is not there", "zent2de3", "#!/opt/orvek-none/python3\n" + voice, true,
       "zent2de3 starts with #!/opt/orvek-none/python3, and there is no /opt/orvek-none/python3 on this machine"},
      {"Windows line ends", "zent2de3", "#!/bin/sh\r\n" + voice, true,
       "zent2de3 has Windows line ends (its first line is #!/bin/sh and a carriage return): "
       "sed -i 's/\\r$//' zent2de3"},
      {"a #! and nothing more", "zent2de3", "#!", true, "zent2de3 starts with #!, which names no interpreter"},
      {"nothing there", "", "", false, "there is no zent2de3 in this directory"},
      // The closest name of the directory, for a slip of the keyboard.
      {"a capital", "Zent2de3", "#!/bin/sh\n" + voice, true,
       "there is no zent2de3; did you mean Zent2de3? rename it: mv Zent2de3 zent2de3"},
      {"two letters swapped", "zetn2de3", "#!/bin/sh\n" + voice, true,
       "there is no zent2de3; did you mean zetn2de3? rename it: mv zetn2de3 zent2de3"},
      // A swap is one edit, and a letter more the second.
      {"two letters swapped and one more", "zetn2de3x", "#!/bin/sh\n" + voice, true,
       "there is no zent2de3; did you mean zetn2de3x? rename it: mv zetn2de3x zent2de3"},
      {"a leading zero", "zent2de03", "#!/bin/sh\n" + voice, true,
       "there is no zent2de3; did you mean zent2de03? rename it: mv zent2de03 zent2de3"},
      {"an ending of its own", "zent2de3.txt", "#!/bin/sh\n" + voice, false,
       "there is no zent2de3; did you mean zent2de3.txt? rename it: mv zent2de3.txt zent2de3; chmod +x zent2de3"},
      {"a trailing space", "zent2de3 ", "#!/bin/sh\n" + voice, true,
       "there is no zent2de3; did you mean 'zent2de3 '? rename it: mv 'zent2de3 ' zent2de3"},
      {"two edits away", "zent2-de-3", "#!/bin/sh\n" + voice, true,
       "there is no zent2de3; did you mean zent2-de-3? rename it: mv zent2-de-3 zent2de3"},
      {"three edits away", "zent2--de-3", "#!/bin/sh\n" + voice, true, "there is no zent2de3 in this directory"},
      // Three edits, though the "e" of "ez" would end a swap of "de".
      {"three edits away, one that looks like a swap", "zentez3", "#!/bin/sh\n" + voice, true,
       "there is no zent2de3 in this directory"},
      // A file of a run under the name and an ending is no program saved so.
      {"a temporary file", "zent2de3.part", "#!/bin/sh\n" + voice, true, "there is no zent2de3 in this directory"},
      {"a piece", "zent2de3.wav", "RIFF", false, "there is no zent2de3 in this directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("tolvarZent3");
    add_logging_generator(dir, "zent1de3", "32768 1\\n32768 9");
    add_logging_generator(dir, "zent3de3", "32768 1\\n32768 9");
    if (!c.file.empty()) dir.write(c.file, c.content, c.executable);
    auto result = dir.run("tolvarZent3");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "tolvarZent3: " + c.error + "\n");
    EXPECT_EQ(dir.read("generators.log"), "zent1de3 0\nzent3de3 0\n");
    EXPECT_FALSE(dir.exists("zent2de3.kvl"));
  }
  // Every one of them would start: an interpreter on the search path, with
  // options, and a binary.
  for (const std::string first_line : {"#!/usr/bin/env sh\n", "#!/usr/bin/env -S sh -e\n", "#! /bin/sh -e\n"}) {
    SCOPED_TRACE(first_line);
    RunDir dir;
    dir.add_program("tolvarZent3");
    add_logging_generator(dir, "zent1de3", "32768 1\\n32768 9");
    add_logging_generator(dir, "zent3de3", "32768 1\\n32768 9");
    dir.write("zent2de3", first_line + voice, true);
    auto result = dir.run("tolvarZent3");
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(dir.exists("zent2de3.kvl"));
  }
}

// Of two names equally close, the first by name is offered, in whatever
// order they were made.
TEST(HeaderBuilder, OffersTheFirstByNameOfTwoEquallyCloseSlips) {
  for (const auto& made : {std::vector<std::string>{"xent2de3", "yent2de3"}, {"yent2de3", "xent2de3"}}) {
    SCOPED_TRACE(made[0] + " made first");
    RunDir dir;
    dir.add_program("tolvarZent3");
    add_logging_generator(dir, "zent1de3", "32768 1\\n32768 9");
    add_logging_generator(dir, "zent3de3", "32768 1\\n32768 9");
    for (const auto& name : made) dir.write(name, "#!/bin/sh\necho 32768 1 > zent2de3.kvl\n", true);
    auto result = dir.run("tolvarZent3");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "tolvarZent3: there is no zent2de3; did you mean xent2de3? rename it: mv xent2de3 zent2de3\n");
  }
}

// A generator copied from another voice's writes that voice's file: the
// header builder names the file it wrote in place of its own.
TEST(HeaderBuilder, NamesTheVoiceFileAGeneratorWroteInsteadOfItsOwn) {
  RunDir dir;
  dir.add_program("tolvarZent3");
  add_logging_generator(dir, "zent1de3", "32768 1\\n32768 9");
  add_logging_generator(dir, "zent3de3", "32768 1\\n32768 9");
  dir.write("ezent1de1.kvl", "32768 1\n");  // an earlier one, not written by this run
  dir.write_script("zent2de3", "echo 32768 1 > ezent1de1.kvl");
  auto result = dir.run("tolvarZent3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "tolvarZent3: zent2de3 wrote no zent2de3.kvl, but ezent1de1.kvl: a generator writes the "
                           "voice file of its own name (is it a copy of another voice's?)\n");
  // The same with an older file of its own there, which is not used.
  dir.write("zent2de3.kvl", "32768 1\n");
  ASSERT_EQ(dir.run_line("touch -d '2026-12-16 14:02' zent2de3.kvl").status, 0);
  result = dir.run("tolvarZent3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "tolvarZent3: zent2de3 wrote no zent2de3.kvl; the one there, from 2026-12-16 14:02, is an "
                           "earlier run's and is not used; it wrote ezent1de1.kvl: a generator writes the voice file "
                           "of its own name (is it a copy of another voice's?)\n");
  // Two files written in place of its own are both named.
  RunDir two;
  two.add_program("tolvarZent3");
  add_logging_generator(two, "zent1de3", "32768 1\\n32768 9");
  add_logging_generator(two, "zent3de3", "32768 1\\n32768 9");
  two.write_script("zent2de3", "echo 32768 1 > ezent1de1.kvl; echo 32768 1 > ezent2de2.kvl");
  result = two.run("tolvarZent3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "tolvarZent3: zent2de3 wrote no zent2de3.kvl, but ezent1de1.kvl, ezent2de2.kvl: a "
                           "generator writes the voice file of its own name (is it a copy of another voice's?)\n");
  // A file copied over another voice's with its date kept (cp -p) is
  // written all the same: its time of change is now.
  RunDir kept;
  kept.add_program("tolvarZent3");
  add_logging_generator(kept, "zent1de3", "32768 1\\n32768 9");
  add_logging_generator(kept, "zent3de3", "32768 1\\n32768 9");
  kept.write("ezent1de1.kvl", "32768 1\n");
  kept.write("saved.txt", "32768 2\n");
  ASSERT_EQ(kept.run_line("touch -d '2026-12-16 14:02' ezent1de1.kvl saved.txt").status, 0);
  kept.write_script("zent2de3", "cp -p saved.txt ezent1de1.kvl");
  result = kept.run("tolvarZent3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "tolvarZent3: zent2de3 wrote no zent2de3.kvl, but ezent1de1.kvl: a generator writes the "
                           "voice file of its own name (is it a copy of another voice's?)\n");
}

// A file named only by the ending is no voice's file.
TEST(HeaderBuilder, NamesNoFileForOneCalledJustByTheEnding) {
  RunDir dir;
  dir.add_program("tolvarZent3");
  add_logging_generator(dir, "zent1de3", "32768 1\\n32768 9");
  add_logging_generator(dir, "zent3de3", "32768 1\\n32768 9");
  dir.write_script("zent2de3", "echo 32768 1 > .kvl");
  auto result = dir.run("tolvarZent3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "tolvarZent3: zent2de3 wrote no zent2de3.kvl\n");
  EXPECT_TRUE(dir.exists(".kvl"));
}

// The generator succeeds and writes nothing, so the missing file alone is the failure. The old
// "1234" must not survive: the summary becomes empty, unlike the "0" of a voice file that exists
// but has no samples, and the template is still a valid header of zero samples.
TEST(HeaderBuilder, WritesAnEmptyTemplateWhenVoice1IsMissing) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  dir.write("tolvar.txt", "1234");
  dir.write_script("ezent1de1", "true");
  auto result = dir.run("etolvarZent1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "etolvarZent1: ezent1de1 wrote no ezent1de1.kvl\n");
  EXPECT_EQ(dir.read("tolvar.txt"), "");
  EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(header_of(0)));
}

// The text is the curve builder's to name, as it draws the same pairs: one
// line for one mistake.
TEST(HeaderBuilder, CountsWhatCameBeforeTextInVoice1) {
  // The first two lines give 1 + 9 = 10. The amplitude 5 has no readable count and takes the 9
  // before it, which makes 19.
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_logging_generator(dir, "ezent1de1", "32768 1\\n32768 9\\n5 ?");
  auto result = dir.run("etolvarZent1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.read("tolvar.txt"), "19");
  EXPECT_EQ(hex(dir.read("tolvarbase.wav")), hex(header_of(19)));
}

TEST(HeaderBuilder, CutsSizesThatDoNotFitAWavFile) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  // 2 x 2147483647 + 5 = 4294967299, three more than 2^32, so a 32-bit total would come out as 3.
  // The summary keeps the full number; only the header's sizes are cut.
  add_logging_generator(dir, "ezent1de1", "1 2147483647\\n1 2147483647\\n1 5\\n");
  auto result = dir.run("etolvarZent1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "etolvarZent1: voice 1 has 4294967299 samples, more than a WAV file holds; its sizes "
            "are cut to the largest that fit\n");
  EXPECT_EQ(dir.read("tolvar.txt"), "4294967299");
  // After the four letters RIFF comes the size, lowest byte first: FE FF FF FF is 4294967294.
  EXPECT_EQ(hex(dir.read("tolvarbase.wav").substr(0, 8)), "52 49 46 46 FE FF FF FF");
}

TEST(HeaderBuilder, LeavesAnOldTemplateWhenANewOneCannotBeWritten) {
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_logging_generator(dir, "ezent1de1", "32768 1");
  dir.write("tolvarbase.wav", "old template");
  // Nobody keeps write permission on the old template. Root would pass over these bits, so the
  // builder has to run unprivileged for the refusal to happen.
  std::filesystem::permissions(dir.path_of("tolvarbase.wav"), std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::others_read);
  auto result = dir.run_unprivileged("etolvarZent1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "etolvarZent1: cannot create tolvarbase.wav: Permission denied\n");
  EXPECT_EQ(dir.read("tolvarbase.wav"), "old template");
}

}  // namespace
