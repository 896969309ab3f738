// Whole runs in the surroundings a user's shell gives them: messages with
// nowhere to go, Ctrl-C, steps killed halfway. Whatever happens, no output is
// lost or corrupted and what is on disk can be trusted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "rules/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::hex;
using testing_support::add_voice_generator;
using testing_support::header_of;
using testing_support::RunDir;

// A voice of `count` samples, every other one far beyond full scale.
std::string clipping_voice(int count) {
  std::string voice = "32768 1\\n";
  for (int i = 1; i < count; ++i) voice += i % 2 ? "90000 1\\n" : "32768 1\\n";
  return voice;
}

std::string clipping_samples(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += i % 2 ? std::string("\xff\x7f", 2) : std::string(2, '\0');
  return bytes;
}

// The run's messages have nowhere to go: the driver, and the combiner with a
// block still to flush, must finish their work all the same.
TEST(Surroundings, AClosedStderrPipeLosesNothingButTheMessages) {
  for (auto stderr_kind : {RunDir::Stderr::broken_pipe, RunDir::Stderr::closed}) {
    SCOPED_TRACE(stderr_kind == RunDir::Stderr::closed ? "stderr closed" : "stderr a broken pipe");
    RunDir dir;
    dir.add_set_programs({"", 3});
    // A failing generator makes the first message of the run; the clipping
    // makes one after the last block of samples.
    const int samples = 100000;
    add_voice_generator(dir, "zent1de3", clipping_voice(samples));
    add_voice_generator(dir, "zent2de3", "32768 1\\n32768 99999\\n", "exit 3");
    add_voice_generator(dir, "zent3de3", "32768 1\\n32768 99999\\n");
    auto result = dir.run_with_stderr("zent3gimra", stderr_kind);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.read("tolvar.txt"), std::to_string(samples));
    EXPECT_EQ(dir.read("tolvarbase.wav"), header_of(samples));
    // A step failed, so the piece is made by hand, with nowhere to say so either.
    EXPECT_FALSE(dir.exists("orvek.wav"));
    EXPECT_TRUE(dir.exists("orvek.wav.start"));
    EXPECT_EQ(dir.run_with_stderr("vostrel3", stderr_kind).status, 0);
    EXPECT_TRUE(dir.read("orvek.wav") == header_of(samples) + clipping_samples(samples));
    EXPECT_FALSE(dir.exists("zent1de3.kvl"));
    EXPECT_FALSE(dir.exists("calculzent1de3.txt"));
    EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
  }
}

// Programs started one by one with stderr closed: a file they open must not
// take its place and receive their messages.
TEST(Surroundings, AClosedStderrNeverBecomesAnOutputFile) {
  RunDir dir;
  dir.add_program("evostrel1");
  dir.add_program("etolvarZent1");
  dir.write("ecalculzent1de1.txt", "32768 \n90000 \n");
  dir.write("orvek.wav.start", header_of(2));
  // The generator notes where its stderr goes: a generator that opened its
  // voice file on a closed stderr would write its own messages into it.
  add_voice_generator(dir, "ezent1de1", "32768 1\\n40000 5\\n", "readlink /proc/$$/fd/2 > stderr.log\nexit 2");
  EXPECT_EQ(dir.run_with_stderr("evostrel1", RunDir::Stderr::closed).status, 0);
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(2)) + " 00 00 FF 7F");
  EXPECT_EQ(dir.run_with_stderr("etolvarZent1", RunDir::Stderr::closed).status, 1);
  EXPECT_EQ(dir.read("tolvar.txt"), "6");
  EXPECT_EQ(dir.read("tolvarbase.wav"), header_of(6));
  EXPECT_EQ(dir.read("stderr.log"), "/dev/null\n");
}

// A run started with its stdin or stdout closed: the first file a program
// opens must not take the free descriptor, where the steps' output (a
// generator's chatter) would land in it. The steps get /dev/null instead.
TEST(Surroundings, AClosedStdinOrStdoutNeverBecomesAFile) {
  struct Case {
    const char* name;
    const char* redirections;
    bool stdout_closed;
  };
  const Case cases[] = {{"stdin closed", "<&-", false}, {"stdout closed", ">&-", true}, {"both closed", "<&- >&-", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_set_programs({"e", 1});
    add_voice_generator(dir, "ezent1de1", "32768 1\\n32769 1\\n40000 1\\n",
                        "readlink /proc/$$/fd/0 /proc/$$/fd/1 | cat > ../descriptors.log\n"
                        "echo chat\"\"ter on stdout\ncat 2>/dev/null");
    auto result = dir.run_line(std::string("exec ./ezent1gimra ") + c.redirections);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    // 40000 is 7232 = 0x1C40 above the zero line.
    EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(3)) + " 00 00 01 00 40 1C");
    // An open stdout is the test's own file, and the chatter goes there.
    const std::string test_stdout = (std::filesystem::path(dir.path()).parent_path() / "stdout").string();
    EXPECT_EQ(dir.read("../descriptors.log"), "/dev/null\n" + (c.stdout_closed ? "/dev/null" : test_stdout) + "\n");
    EXPECT_EQ(result.output, c.stdout_closed ? "" : "chatter on stdout\n");
    for (const auto& file : dir.list()) {
      EXPECT_EQ(dir.read(file).find("chatter"), std::string::npos) << file;
    }
    EXPECT_THAT(dir.list(), ElementsAre("eforlenZent1de1", "etolvarZent1", "evostrel1", "ezent1de1", "ezent1gimra",
                                        "orvek.wav", "tolvar.txt", "tolvarbase.wav"));
  }
}

struct Interruption {
  const char* name;
  const char* signal;
  const char* pressed_in;  // the step that presses the keys
  int status;
};

// Ctrl-C (or Ctrl-\) in any step stops the whole run at once, by the same
// signal, and leaves what is on disk for inspection; the driver says so in
// one line, with what it kept and the room that takes.
TEST(Surroundings, CtrlCStopsTheWholeRun) {
  const Interruption cases[] = {
      {"Ctrl-C in a generator", "INT", "zent2de3", 128 + 2},
      {"Ctrl-\\ in a generator", "QUIT", "zent2de3", 128 + 3},
      {"Ctrl-C in a curve builder", "INT", "forlenZent2de3", 128 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_set_programs({"", 3});
    for (const char* name : {"zent1de3", "zent2de3", "zent3de3"}) {
      add_voice_generator(dir, name, "32768 1\\n40000 9\\n", std::string("echo ") + name + " >> ran.log");
    }
    // The keys reach the whole foreground process group, as a terminal sends them.
    std::string press = std::string("echo ") + c.pressed_in + " >> ran.log\nkill -" + c.signal + " 0\nsleep 5";
    dir.write_script(c.pressed_in, std::string(c.pressed_in) == "zent2de3"
                                       ? "printf '32768 1\\n' > zent2de3.kvl\n" + press
                                       : press);
    auto result = dir.run_in_own_session("zent3gimra");
    EXPECT_EQ(result.status, c.status);
    const std::string stopped = std::string("zent3gimra: stopped by SIG") + c.signal +
                                "; orvek.wav is left as it was; the voice files, sample lists and header made so "
                                "far stay, ";
    if (std::string(c.pressed_in) == "zent2de3") {
      // Voice 1's file of 16 bytes, and voice 2's first line.
      EXPECT_EQ(result.errors, stopped + "2 files of 24 bytes (delete them, or run again)\n");
    } else {
      EXPECT_THAT(result.errors, testing::StartsWith(stopped));
      EXPECT_THAT(result.errors, testing::EndsWith(" (delete them, or run again)\n"));
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
    }
    EXPECT_THAT(dir.read("ran.log"), testing::EndsWith(std::string(c.pressed_in) + "\n"));
    EXPECT_FALSE(dir.exists("calculzent3de3.txt"));
    EXPECT_TRUE(dir.exists("zent1de3.kvl"));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

TEST(Surroundings, AStepKilledByAnotherSignalIsReportedAndTheRunGoesOn) {
  RunDir dir;
  dir.add_set_programs({"", 3});
  add_voice_generator(dir, "zent1de3", "32768 1\\n32768 9\\n");
  add_voice_generator(dir, "zent2de3", "32768 1\\n32768 9\\n", "kill -9 $$");
  add_voice_generator(dir, "zent3de3", "32768 1\\n32768 9\\n");
  dir.write_script("forlenZent3de3", "kill -TERM $$");
  auto result = dir.run("zent3gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr("tolvarZent3: ./zent2de3 was killed by signal 9 (Killed)\n"));
  EXPECT_THAT(result.errors, HasSubstr("zent3gimra: ./forlenZent3de3 was killed by signal 15 (Terminated)\n"));
  EXPECT_THAT(result.errors,
              HasSubstr("zent3gimra: without a new calculzent3de3.txt there is no piece; orvek.wav is left as it was\n"));
  EXPECT_FALSE(dir.exists("orvek.wav"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// A curve builder killed in the middle of its list leaves the list before it
// under the list's name, never a cut one, and the next run replaces what it
// left under the temporary name.
TEST(Surroundings, AKilledCurveBuilderLeavesNoCutList) {
  RunDir dir;
  dir.add_program("forlen");
  dir.write("zent2.kvl", "32768 1\n32769 2147483647\n");
  dir.write("calculzent2.txt", "32768 \n");
  dir.write_script("run-killed", "./forlen & sleep 0.3\nkill -9 $!\nwait $!");
  auto result = dir.run("run-killed");
  EXPECT_EQ(result.status, 128 + SIGKILL);
  EXPECT_EQ(dir.read("calculzent2.txt"), "32768 \n");
  EXPECT_TRUE(dir.exists("calculzent2.txt.part"));
  dir.write("zent2.kvl", "40000 1\n");
  EXPECT_EQ(dir.run("forlen").status, 0);
  EXPECT_EQ(dir.read("calculzent2.txt"), "40000 \n");
  EXPECT_FALSE(dir.exists("calculzent2.txt.part"));
}

// Stopped from outside halfway, a curve builder takes its temporary list
// with it, leaves the list before it, and ends by the signal it got; only a
// SIGTERM or SIGHUP is worth a line.
TEST(Surroundings, AStoppedCurveBuilderRemovesItsTemporaryList) {
  const std::pair<int, std::string> cases[] = {{SIGTERM, "forlen: stopped by signal 15 (Terminated)\n"},
                                               {SIGHUP, "forlen: stopped by signal 1 (Hangup)\n"},
                                               {SIGINT, ""}};
  for (const auto& [signal, message] : cases) {
    SCOPED_TRACE(signal);
    RunDir dir;
    dir.add_program("forlen");
    dir.write("zent2.kvl", "32768 1\n32769 2147483647\n");
    dir.write("calculzent2.txt", "32768 \n");
    pid_t pid = dir.start("forlen");
    for (int i = 0; i < 5000 && !dir.exists("calculzent2.txt.part"); ++i) ::usleep(1000);
    const std::string kill = "kill -" + std::to_string(signal) + " " + std::to_string(pid);
    EXPECT_EQ(std::system(kill.c_str()), 0);
    auto result = dir.wait_for(pid);
    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(result.errors, message);
    EXPECT_EQ(dir.read("calculzent2.txt"), "32768 \n");
    EXPECT_FALSE(dir.exists("calculzent2.txt.part"));
  }
}

// A file size limit fails the write that crosses it, instead of ending the
// program: the list before it stays, nothing is left under the temporary
// name, and the failure is told.
TEST(Surroundings, AFileSizeLimitFailsTheListCleanly) {
  RunDir dir;
  dir.add_program("forlen");
  dir.write("zent2.kvl", "32768 1\n32769 2000000\n");
  dir.write("calculzent2.txt", "32768 \n");
  auto result = dir.run_line("(ulimit -f 2048; exec ./forlen) 2>&1 | cat >&2");
  EXPECT_EQ(result.errors, "forlen: cannot write calculzent2.txt: File too large\n");
  EXPECT_EQ(dir.read("calculzent2.txt"), "32768 \n");
  EXPECT_FALSE(dir.exists("calculzent2.txt.part"));
}

// Out of file descriptors, the list cannot be made: that is told as a
// failure to create it, and the list before it stays.
TEST(Surroundings, AnOpenFileLimitFailsTheListCleanly) {
  RunDir dir;
  dir.add_program("forlen");
  dir.write("zent2.kvl", "32768 1\n32769 20\n");
  dir.write("calculzent2.txt", "32768 \n");
  // Descriptor 3 holds the run directory, 4 the voice file.
  auto result = dir.run_line("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 5; exec ./forlen");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "forlen: cannot create calculzent2.txt: Too many open files\n");
  EXPECT_EQ(dir.read("calculzent2.txt"), "32768 \n");
  EXPECT_FALSE(dir.exists("calculzent2.txt.part"));
}

// A link planted under the lock's name, to a file outside the directory or
// to none: the run takes no lock through it, neither making the file it
// points to nor locking one that is there, and refuses in one line.
TEST(Surroundings, ALinkPlantedAsTheLockIsNoLock) {
  for (bool target_there : {false, true}) {
    SCOPED_TRACE(target_there ? "a file outside" : "nothing outside");
    RunDir dir;
    dir.add_set_programs({"e", 1});
    add_voice_generator(dir, "ezent1de1", "32768 1\\n40000 1\\n");
    const std::string outside = std::filesystem::path(dir.path()).parent_path() / "outside.lock";
    if (target_there) dir.write("../outside.lock", "theirs");
    std::filesystem::create_symlink(outside, dir.path_of("orvek.lock"));
    auto result = dir.run("ezent1gimra");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "ezent1gimra: orvek.lock is not a regular file\n");
    EXPECT_EQ(std::filesystem::exists(outside) ? dir.read("../outside.lock") : "none", target_there ? "theirs" : "none");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path_of("orvek.lock")));
    EXPECT_FALSE(dir.exists("orvek.wav"));
    EXPECT_FALSE(dir.exists("ezent1de1.kvl"));
  }
}

// The suite's own surroundings, as ctest gives them: its run directories and
// its scripts' TMPDIR are in the build's scratch folder, which ctest removes
// after the last test, and no file a run writes grows past 2 GiB: 4194304
// blocks of 512 bytes, as the shell counts them.
TEST(Suite, RunsInTheBuildsScratchWithinAFileSizeBound) {
  RunDir dir;
  // In the build, or in /tmp for a build closed to other users, named after it.
  const std::string scratch = ORVEK_TEST_SCRATCH;
  EXPECT_TRUE(scratch == ORVEK_BINARY_DIR "/test-scratch" || scratch.starts_with("/tmp/orvek-tests-")) << scratch;
  EXPECT_THAT(dir.path(), testing::StartsWith(scratch + "/orvek-test-"));
  auto result = dir.run_line("ulimit -f; ulimit -H -f; echo \"$TMPDIR\"");
  EXPECT_EQ(result.output, "4194304\n4194304\n" + scratch + "\n");
}

}  // namespace
