// What a run leaves on disk tells the truth: orvek.wav is the last complete
// piece, or absent, whatever stops a run halfway, and no WAV header claims
// samples that are not there. A run that fails keeps what it takes to finish
// the piece by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "rules/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/seed.h"
#include "tests/support/wav_file.h"
#include "tests/support/worked_examples.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rules::Set;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::add_voice_generator;
using testing_support::RunDir;
namespace worked = testing_support::worked;

constexpr Set one_voice{"e", 1};
constexpr Set three_voices{"", 3};

// Long enough that a step can be caught halfway, short enough to run often.
constexpr int long_voice_samples = 6'000'000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

std::string str(const rules::Name& name) { return std::string(name.view()); }

// ---- Fixtures ----

// A voice file (as printf writes it) of `samples` samples that climbs from the
// zero line to `amp` and holds it there.
std::string voice_of(int samples, int amp) {
  return "32768 1\\n" + std::to_string(amp) + " " + std::to_string(samples - 1) + "\\n";
}

void add_generators(const RunDir& dir, const Set& set, const std::string& voice, const std::string& then = "") {
  for (int k = 1; k <= set.voice_count; ++k) add_voice_generator(dir, str(set.voice_generator(k)), voice, then);
}

// The piece a clean run of these voices makes, in a directory of its own.
std::string clean_piece(const Set& set, const std::string& voice) {
  RunDir side;
  side.add_set_programs(set);
  add_generators(side, set, voice);
  auto result = side.run(set.driver().view());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  return side.read("orvek.wav");
}

// The voice files and sample lists of the set: what it takes to finish a
// piece by hand.
std::vector<std::string> intermediates(const Set& set) {
  std::vector<std::string> names;
  for (int k = 1; k <= set.voice_count; ++k) names.push_back(str(set.voice_file(k)));
  for (int k = 1; k <= set.voice_count; ++k) names.push_back(str(set.sample_list(k)));
  return names;
}

std::string left_as_it_was(const Set& set) {
  return str(set.combiner()) + ": orvek.wav is left as it was; the voice files and sample lists are kept\n";
}

// A WAV file whose header claims the samples it holds, no more, no fewer.
testing::AssertionResult tells_its_length(const std::string& wav) {
  auto sizes = testing_support::read_wav(wav).sizes;
  if (!sizes) return testing::AssertionFailure() << "no WAV header in " << wav.size() << " bytes";
  std::uint32_t riff = sizes->riff_chunk_size, data = sizes->data_size;
  if (riff != wav.size() - 8 || data != wav.size() - 44) {
    return testing::AssertionFailure() << "the header claims " << data << " bytes of samples (RIFF size " << riff
                                       << "), the file holds " << wav.size() - 44;
  }
  return testing::AssertionSuccess();
}

// Pieces are megabytes long: say where they part instead of printing them.
testing::AssertionResult same_piece(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                     << "; they differ from byte " << at;
}

bool is_fifo(const RunDir& dir, const std::string& name) {
  return fs::is_fifo(fs::symlink_status(dir.path_of(name)));
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds most) {
  auto deadline = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// ---- The processes of a run, seen through /proc ----

std::string first_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

struct Process {
  pid_t pid;
  std::string name;
};

// The live processes working in the run directory.
std::vector<Process> processes_in(const RunDir& dir) {
  std::error_code error;
  const fs::path cwd = fs::canonical(dir.path(), error);
  std::vector<Process> found;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "cwd", gone) != cwd || gone) continue;
    found.push_back({static_cast<pid_t>(std::stol(id)), first_line_of(entry.path() / "comm")});
  }
  return found;
}

pid_t find_process(const RunDir& dir, const std::string& name) {
  for (const auto& process : processes_in(dir)) {
    if (process.name == name) return process.pid;
  }
  return 0;
}

// The programs and generators of the set still running after `grace`.
std::vector<std::string> programs_left(const RunDir& dir, const Set& set, std::chrono::milliseconds grace) {
  std::vector<std::string> names = testing_support::programs_of(set);
  for (int k = 1; k <= set.voice_count; ++k) names.push_back(str(set.voice_generator(k)));
  std::vector<std::string> left;
  wait_until(
      [&] {
        left.clear();
        for (const auto& process : processes_in(dir)) {
          if (std::find(names.begin(), names.end(), process.name) != names.end()) left.push_back(process.name);
        }
        return left.empty();
      },
      grace);
  return left;
}

// Whatever a test leaves running in its run directory ends with the test.
class EndsWithTheTest {
 public:
  explicit EndsWithTheTest(const RunDir& dir) : dir_(dir) {}
  ~EndsWithTheTest() {
    for (const auto& process : processes_in(dir_)) ::kill(process.pid, SIGKILL);
  }

 private:
  const RunDir& dir_;
};

bool still_running(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The state letter of /proc/PID/stat ('T' stopped, 'Z' ended), or 0 when gone.
char state_of(pid_t pid) {
  std::string stat = first_line_of("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(") ");
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

long long bytes_written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "wchar:") return value;
  }
  return -1;
}

bool has_pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) return true;
    }
  }
  return false;
}

// Sends `signal` as a user's `kill` does, from a process of its own: not
// from the driver's parent, which is the test.
void send_from_outside(pid_t pid, int signal) {
  std::string command = "kill -" + std::to_string(signal) + " " + std::to_string(pid);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Waits for program `name` to start in the run of `driver`; 0 when the run
// ended first.
pid_t wait_for_program(const RunDir& dir, pid_t driver, const std::string& name) {
  while (still_running(driver)) {
    if (pid_t pid = find_process(dir, name)) return pid;
    std::this_thread::sleep_for(50us);
  }
  return 0;
}

// Waits for program `name` of the run `driver` to have written `bytes`, and
// holds it stopped there. Returns its pid, or 0 when the run ended first.
pid_t stop_after_writing(const RunDir& dir, pid_t driver, const std::string& name, long long bytes) {
  while (still_running(driver)) {
    pid_t pid = wait_for_program(dir, driver, name);
    if (pid == 0) break;
    ::kill(pid, SIGSTOP);
    char state;
    while ((state = state_of(pid)) != 'T' && state != 'Z' && state != 0) std::this_thread::sleep_for(20us);
    if (state == 'T' && bytes_written(pid) >= bytes) return pid;
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(300us);
  }
  return 0;
}

// ---- Killed, stopped and failed runs ----

// A combiner killed halfway leaves the last piece; by hand it finishes the new
// one, and on a finished piece it refuses to add the lists a second time.
TEST(Pieces, ACombinerKilledMidAppendLeavesTheLastPieceAndIsFinishedByHand) {
  RunDir dir;
  EndsWithTheTest cleanup(dir);
  dir.add_set_programs(one_voice);
  add_generators(dir, one_voice, voice_of(1000, 40000));
  ASSERT_EQ(dir.run("ezent1gimra").status, 0);
  const std::string previous = dir.read("orvek.wav");
  ASSERT_TRUE(tells_its_length(previous));
  const std::string long_voice = voice_of(long_voice_samples, 30000);
  const std::string expected = clean_piece(one_voice, long_voice);
  ASSERT_TRUE(tells_its_length(expected));

  add_generators(dir, one_voice, long_voice);
  pid_t driver = dir.start("ezent1gimra");
  pid_t combiner = stop_after_writing(dir, driver, "evostrel1", 1 << 20);
  if (combiner) ::kill(combiner, SIGKILL);
  auto killed = dir.wait_for(driver);
  ASSERT_NE(combiner, 0) << "the combiner ended before it could be killed";
  EXPECT_EQ(killed.status, 1);
  EXPECT_THAT(killed.errors, HasSubstr("ezent1gimra: ./evostrel1 was killed by signal 9 (Killed)\n"));
  EXPECT_TRUE(same_piece(dir.read("orvek.wav"), previous));
  EXPECT_EQ(dir.opener_calls().size(), 1u);

  auto by_hand = dir.run("evostrel1");
  EXPECT_EQ(by_hand.status, 0);
  EXPECT_EQ(by_hand.errors, "");
  EXPECT_TRUE(same_piece(dir.read("orvek.wav"), expected));
  EXPECT_EQ(dir.opener_calls().size(), 2u);

  ASSERT_EQ(dir.run("ezent1de1").status, 0);
  ASSERT_EQ(dir.run("eforlenZent1de1").status, 0);
  auto again = dir.run("evostrel1");
  EXPECT_EQ(again.status, 1);
  const std::string samples = std::to_string(long_voice_samples);
  EXPECT_EQ(again.errors, "evostrel1: orvek.wav already holds " + samples + " samples of the " + samples +
                              " its header claims; the lists held " + samples + " more\n" +
                              left_as_it_was(one_voice));
  EXPECT_TRUE(same_piece(dir.read("orvek.wav"), expected));
  for (const auto& name : intermediates(one_voice)) EXPECT_TRUE(dir.exists(name)) << name;
  EXPECT_EQ(dir.opener_calls().size(), 2u);
}

struct FailedRun {
  const char* name;
  const char* generator_2;  // the rest of its script, after it wrote its voice (or "" for none)
  bool writes_voice;
  bool previous_piece;
  std::vector<std::string> messages;
};

// A run that fails keeps the last piece, never a piece begun: the old file,
// not a rewritten one, so a hard link to it still holds it too. A run in
// which a step failed but every sample was made leaves it too, and the
// combiner run by hand makes the new piece.
TEST(Pieces, AFailedRunKeepsTheLastPiece) {
  // Said once: by the header builder, and what follows by the driver.
  const std::string gone = "tolvarZent3: zent2de3 wrote no zent2de3.kvl\n"
                           "zent3gimra: without a new zent2de3.kvl there is no piece; orvek.wav is left as it was\n";
  const FailedRun cases[] = {
      {"no voice 2, a previous piece", "", false, true, {gone}},
      {"no voice 2, no previous piece", "", false, false, {gone}},
      {"voice 2 written, then status 3", "exit 3", true, true, {"tolvarZent3: ./zent2de3 failed with status 3\n"}},
  };
  const std::string new_voice = voice_of(3000, 36000);
  const std::string new_piece = clean_piece(three_voices, new_voice);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_set_programs(three_voices);
    std::string previous;
    if (c.previous_piece) {
      add_generators(dir, three_voices, voice_of(2000, 40000));
      ASSERT_EQ(dir.run("zent3gimra").status, 0);
      previous = dir.read("orvek.wav");
      fs::create_hard_link(dir.path_of("orvek.wav"), dir.path_of("../linked.wav"));
    }
    add_generators(dir, three_voices, new_voice);
    if (c.writes_voice) {
      add_voice_generator(dir, "zent2de3", new_voice, c.generator_2);
    } else {
      dir.write_script("zent2de3", "true");
    }
    const auto opened_before = dir.opener_calls().size();
    auto result = dir.run("zent3gimra");
    EXPECT_EQ(result.status, 1);
    for (const auto& message : c.messages) EXPECT_THAT(result.errors, HasSubstr(message));
    if (c.previous_piece) {
      EXPECT_TRUE(same_piece(dir.read("../linked.wav"), previous));
    }
    if (c.previous_piece) {
      EXPECT_TRUE(same_piece(dir.read("orvek.wav"), previous));
    } else {
      EXPECT_FALSE(dir.exists("orvek.wav"));
    }
    for (const char* name : {"zent1de3.kvl", "zent3de3.kvl", "calculzent1de3.txt", "calculzent3de3.txt"}) {
      EXPECT_TRUE(dir.exists(name)) << name;
    }
    EXPECT_EQ(dir.opener_calls().size(), opened_before);
    if (c.writes_voice) {
      EXPECT_THAT(result.errors, HasSubstr("zent3gimra: orvek.wav is left as it was, since a step failed; "
                                           "./vostrel3 makes the piece from what is there\n"));
      EXPECT_EQ(dir.run("vostrel3").status, 0);
      EXPECT_TRUE(same_piece(dir.read("orvek.wav"), new_piece));
      EXPECT_EQ(dir.opener_calls().size(), opened_before + 1);
    }
  }
}

struct Recount {
  const char* name;
  int counted;  // the samples of voice 1 when the header builder counts them
  int drawn;    // ... when the curve builders draw them
};

// Voice 1 changes between the header builder's count and the curve builders'
// drawing: the combiner finds the lists' samples are not the ones the header
// claims, and makes no piece of them.
TEST(Pieces, TheCombinerChecksTheHeaderAgainstTheSamples) {
  const Recount cases[] = {{"voice 1 grew", 1000, 1500}, {"voice 1 shrank", 1000, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_set_programs(three_voices);
    add_generators(dir, three_voices, voice_of(2000, 40000));
    ASSERT_EQ(dir.run("zent3gimra").status, 0);
    const std::string previous = dir.read("orvek.wav");
    add_generators(dir, three_voices, voice_of(c.counted, 36000));
    // The first curve builder rewrites every voice before any is drawn.
    // A program knows its voice from its name, so the real one keeps it, in a folder of its own.
    fs::create_directory(dir.path_of("real"));
    fs::rename(dir.path_of("forlenZent1de3"), dir.path_of("real/forlenZent1de3"));
    std::string rewrite;
    for (int k = 1; k <= 3; ++k) {
      rewrite += "printf '" + voice_of(c.drawn, 36000) + "' > zent" + std::to_string(k) + "de3.kvl\n";
    }
    dir.write_script("forlenZent1de3", rewrite + "exec ./real/forlenZent1de3");
    auto result = dir.run("zent3gimra");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.errors, HasSubstr("vostrel3: tolvar.txt counted " + std::to_string(c.counted) +
                                         " samples of zent1de3, the lists held " + std::to_string(c.drawn) + "\n" +
                                         left_as_it_was(three_voices)));
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), previous));
    for (const auto& name : intermediates(three_voices)) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_EQ(dir.opener_calls().size(), 1u);
  }
}

TEST(Pieces, AStaleDirectoryForTheSummaryLeavesNoLyingPiece) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  add_generators(dir, one_voice, voice_of(1000, 40000));
  fs::create_directory(dir.path_of("tolvar.txt.part"));
  auto result = dir.run("ezent1gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr("etolvarZent1: cannot remove the stale tolvar.txt.part: Is a directory\n"));
  if (dir.exists("orvek.wav")) {
    EXPECT_TRUE(tells_its_length(dir.read("orvek.wav")));
  }
}

struct Stop {
  const char* name;
  int signal;
  bool in_combiner;  // or in a generator
  const char* message;
  bool queued = false;  // sent by the test, the driver's parent, with sigqueue and a value of its own
  const char* generator_first = "";  // what the generator does before it waits
  const char* got = nullptr;         // the signal the generator's traps say it got
  int then = 0;                      // a second signal sent from outside right after the first
};

// SIGTERM or SIGHUP to the driver alone ends the whole run, by that signal,
// with one line from the driver, and leaves the last piece; so does SIGKILL,
// without the line.
TEST(Pieces, AStoppedDriverTakesItsRunWithIt) {
  const Stop cases[] = {
      {"SIGTERM in a generator", SIGTERM, false, "ezent1gimra: stopped by signal 15 (Terminated)\n"},
      {"SIGHUP in a generator", SIGHUP, false, "ezent1gimra: stopped by signal 1 (Hangup)\n"},
      // The driver cannot say a word, and its steps die with it.
      {"SIGKILL in a generator", SIGKILL, false, ""},
      {"SIGKILL in a generator that ignores SIGTERM", SIGKILL, false, "", false, "trap '' TERM\n"},
      {"SIGHUP in a generator that tells it from SIGTERM", SIGHUP, false, "ezent1gimra: stopped by signal 1 (Hangup)\n",
       false, "trap 'echo HUP > got; exit 1' HUP\ntrap 'echo TERM > got; exit 1' TERM\n", "HUP\n"},
      {"SIGTERM in the combiner", SIGTERM, true, "ezent1gimra: stopped by signal 15 (Terminated)\n"},
      {"SIGHUP in the combiner", SIGHUP, true, "ezent1gimra: stopped by signal 1 (Hangup)\n"},
      // A parent that queues a signal is still someone outside the run.
      {"SIGTERM queued by the parent", SIGTERM, false, "ezent1gimra: stopped by signal 15 (Terminated)\n", true},
      // Of two stops while one step runs, the first is the run's.
      {"SIGHUP then SIGTERM in a generator", SIGHUP, false, "ezent1gimra: stopped by signal 1 (Hangup)\n", false,
       "trap 'exit 1' HUP TERM\n", nullptr, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    dir.add_set_programs(one_voice);
    add_generators(dir, one_voice, voice_of(1000, 40000));
    ASSERT_EQ(dir.run("ezent1gimra").status, 0);
    const std::string previous = dir.read("orvek.wav");
    const std::string new_voice = voice_of(c.in_combiner ? long_voice_samples : 2000, 30000);
    // A generator that outlived the run would leave its mark.
    add_generators(dir, one_voice, new_voice,
                   c.in_combiner ? "" : std::string(c.generator_first) + ": > started\nsleep 2\n: > woke");

    pid_t driver = dir.start("ezent1gimra");
    bool caught = false;
    if (c.in_combiner) {
      pid_t combiner = stop_after_writing(dir, driver, "evostrel1", 1 << 20);
      if (combiner) {
        caught = true;
        send_from_outside(driver, c.signal);
        wait_until([&] { return has_pending(combiner, c.signal); }, 3s);
        ::kill(combiner, SIGCONT);
      }
    } else if (wait_until([&] { return dir.exists("started"); }, 20s)) {
      caught = true;
      if (c.queued) {
        sigval value{};
        value.sival_int = 1;
        EXPECT_EQ(::sigqueue(driver, c.signal, value), 0);
      } else {
        send_from_outside(driver, c.signal);
      }
      if (c.then) send_from_outside(driver, c.then);
    }
    auto stopped_at = std::chrono::steady_clock::now();
    auto result = dir.wait_for(driver);
    ASSERT_TRUE(caught) << "the step ended before the driver could be stopped in it";
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.errors, c.message);
    if (c.got) {
      EXPECT_EQ(dir.read("got"), c.got);
    }
    EXPECT_THAT(programs_left(dir, one_voice, 500ms), IsEmpty());
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), previous));
    EXPECT_FALSE(dir.exists("orvek.wav.part"));
    // A driver stopped by a signal lets go of the directory as it ends; one
    // killed outright leaves the file, unlocked.
    if (c.signal != SIGKILL) {
      EXPECT_FALSE(dir.exists("orvek.lock"));
    }
    EXPECT_EQ(dir.opener_calls().size(), 1u);

    add_generators(dir, one_voice, new_voice);
    auto again = dir.run("ezent1gimra");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.errors, "");
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), clean_piece(one_voice, new_voice)));
    if (!c.in_combiner) {
      std::this_thread::sleep_until(stopped_at + 2500ms);
      EXPECT_FALSE(dir.exists("woke")) << "the generator ran on after the driver stopped";
    }
  }
}

struct GeneratorEnd {
  const char* name;
  const char* then;  // what generator 2 does after writing its voice
  int signal;        // the signal the driver ends by, 0 for none
  std::string message;
};

// An exit status is a number the generator chose, whatever its value; only a
// generator that really died by Ctrl-C's signal stops the run. A failed
// generator's run goes on, but makes no piece.
TEST(Pieces, ExitStatusesAboveOneHundredTwentyEightAreNotSignals) {
  const GeneratorEnd cases[] = {
      {"exit 128", "exit 128", 0, "tolvarZent3: ./zent2de3 failed with status 128\n"},
      {"exit 130", "exit 130", 0, "tolvarZent3: ./zent2de3 failed with status 130\n"},
      {"exit 131", "exit 131", 0, "tolvarZent3: ./zent2de3 failed with status 131\n"},
      {"exit 137", "exit 137", 0, "tolvarZent3: ./zent2de3 failed with status 137\n"},
      {"exit 193", "exit 193", 0, "tolvarZent3: ./zent2de3 failed with status 193\n"},
      {"killed by SIGINT", "kill -INT $$", SIGINT, ""},
      {"killed by SIGQUIT", "kill -QUIT $$", SIGQUIT, ""},
  };
  const std::string voice = voice_of(100, 36000);
  const std::string piece = clean_piece(three_voices, voice);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    dir.add_set_programs(three_voices);
    add_voice_generator(dir, "zent1de3", voice, "echo zent1de3 >> ran.log");
    add_voice_generator(dir, "zent2de3", voice, c.then);
    add_voice_generator(dir, "zent3de3", voice, "echo zent3de3 >> ran.log");
    auto result = dir.wait_for(dir.start("zent3gimra"));
    EXPECT_EQ(result.signal, c.signal);
    if (c.signal == 0) {
      EXPECT_EQ(result.status, 1);
      EXPECT_THAT(result.errors, HasSubstr(c.message));
      EXPECT_EQ(dir.read("ran.log"), "zent1de3\nzent3de3\n");
      EXPECT_FALSE(dir.exists("orvek.wav"));
      EXPECT_EQ(dir.run("vostrel3").status, 0);
      EXPECT_TRUE(same_piece(dir.read("orvek.wav"), piece));
    } else {
      // The run stops as at Ctrl-C, and says so in one line.
      EXPECT_THAT(result.errors, testing::StartsWith(std::string("zent3gimra: stopped by SIG") +
                                                     (c.signal == SIGINT ? "INT" : "QUIT") +
                                                     "; orvek.wav is left as it was; "));
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
      EXPECT_EQ(dir.read("ran.log"), "zent1de3\n");
      EXPECT_TRUE(dir.opener_calls().empty());
    }
  }
}

// A run stopped by Ctrl-C counts in its line the files its steps made so
// far, and their bytes: here voice files of 17 bytes each, "32768 1\n" and
// "40000 99\n".
TEST(Pieces, AStoppedRunCountsTheFilesItMadeSoFar) {
  struct Case {
    const char* name;
    int stopped;  // the voice whose generator gets the signal, after writing its voice but for none
    bool writes;
    std::string kept;
    std::string voice = "32768 1\\n40000 99\\n";
  };
  const std::string stopped = "zent3gimra: stopped by SIGINT; orvek.wav is left as it was";
  const std::string made = "; the voice files, sample lists and header made so far stay, ";
  // 1000 bytes, the first size said in its unit: "32768 100\n" and 110 times "40000 99\n".
  std::string thousand_bytes = "32768 100\\n";
  for (int i = 0; i < 110; ++i) thousand_bytes += "40000 99\\n";
  const Case cases[] = {
      {"nothing made", 1, false, stopped + "\n"},
      {"one file", 1, true, stopped + made + "1 file of 17 bytes (delete them, or run again)\n"},
      {"two files", 2, true, stopped + made + "2 files of 34 bytes (delete them, or run again)\n"},
      {"a file of 1000 bytes", 1, true, stopped + made + "1 file of 1 kB (delete them, or run again)\n", thousand_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    dir.add_set_programs(three_voices);
    for (int k = 1; k <= 3; ++k) {
      const std::string name(three_voices.voice_generator(k).view());
      if (k != c.stopped) {
        add_voice_generator(dir, name, c.voice);
      } else if (c.writes) {
        add_voice_generator(dir, name, c.voice, "kill -INT $$");
      } else {
        dir.write_script(name, "kill -INT $$");
      }
    }
    auto result = dir.wait_for(dir.start("zent3gimra"));
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.errors, c.kept);
  }
}

// A shell script that runs the driver stops at Ctrl-C, as it stops at any
// program Ctrl-C ends, and goes on after a generator's own status 130.
TEST(Pieces, AScriptAroundTheDriverStopsOnlyAtCtrlC) {
  struct Case {
    const char* name;
    const char* then;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"Ctrl-C", "kill -INT 0\nsleep 5", 128 + SIGINT, ""},
      // The generator's own way out of Ctrl-C does not make the user's keys
      // mean less to the programs that got them too.
      {"Ctrl-C that the generator catches", "trap 'exit 0' INT\nkill -INT 0\nsleep 5", 128 + SIGINT, ""},
      {"exit 130", "exit 130", 0, "after 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    dir.add_set_programs(three_voices);
    add_generators(dir, three_voices, voice_of(100, 36000));
    add_voice_generator(dir, "zent2de3", voice_of(100, 36000), c.then);
    auto result = dir.run_line("setsid bash -c './zent3gimra; echo after $?'");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
  }
}

// A run started with SIGHUP ignored, as nohup starts it, keeps ignoring it in
// every step: a hangup ends nothing.
TEST(Pieces, ARunStartedUnderNohupOutlivesAHangup) {
  RunDir dir;
  EndsWithTheTest cleanup(dir);
  dir.add_set_programs(three_voices);
  const std::string voice = voice_of(100, 36000);
  add_generators(dir, three_voices, voice);
  add_voice_generator(dir, "zent2de3", voice, "kill -HUP 0");
  auto result = dir.run_line("setsid sh -c \"trap '' HUP; exec ./zent3gimra\"");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(same_piece(dir.read("orvek.wav"), clean_piece(three_voices, voice)));
}

// A run started with SIGCHLD ignored, which a caller may leave so, still
// learns how each of its steps ended: the kernel must not reap them unseen.
TEST(Pieces, ARunStartedWithChildSignalsIgnoredJudgesItsSteps) {
  struct Case {
    const char* name;
    const char* then;  // what generator 2 does after writing its voice
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {"every step ends well", "", 0, ""},
      {"a generator fails", "exit 3",
       1, "tolvarZent3: ./zent2de3 failed with status 3\n"
          "zent3gimra: orvek.wav is left as it was, since a step failed; ./vostrel3 makes the piece from what is there\n"},
  };
  const std::string voice = voice_of(100, 36000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    dir.add_set_programs(three_voices);
    add_generators(dir, three_voices, voice);
    add_voice_generator(dir, "zent2de3", voice, c.then);
    // A run that waits for steps it can no longer see never ends.
    auto result = dir.run_line("timeout 20 bash -c \"trap '' CHLD; exec ./zent3gimra\"");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.exists("orvek.wav"), c.status == 0);
  }
}

// A generator's own pipe closing early is its business: it is not told off,
// even when the run was started with SIGPIPE ignored.
TEST(Pieces, AGeneratorsBrokenPipeIsNotTheRunsConcern) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  add_voice_generator(dir, "ezent1de1", voice_of(100, 36000),
                "yes | head -n 1 > /dev/null\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > ignored");
  auto result = dir.run_line("trap '' PIPE; exec ./ezent1gimra");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(tells_its_length(dir.read("orvek.wav")));
  // Nor does the generator inherit what the programs ignore for themselves.
  const unsigned long long ignored = std::stoull(dir.read("ignored"), nullptr, 16);
  EXPECT_EQ(ignored >> (SIGPIPE - 1) & 1, 0u);
  EXPECT_EQ(ignored >> (SIGXFSZ - 1) & 1, 0u);
}

// ---- Files the combiner cannot use ----

struct Unusable {
  const char* name;
  std::function<void(const RunDir&)> spoil;
  const char* command_line;  // run in the run directory, or nullptr for the combiner as another user
  std::string message;
};

bool can_switch_users() { return geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0; }

// The driver has run up to the combiner, which then cannot open a file it
// needs: nothing is lost, and the combiner can be run again once the cause
// is gone.
TEST(Pieces, ACombinerThatCannotOpenItsFilesKeepsEverything) {
  const Unusable cases[] = {
      {"too few file descriptors for the lists", [](const RunDir&) {}, "sh -c 'ulimit -n 6; exec ./vostrel3'",
       "Too many open files\n"},
      {"an unreadable orvek.wav.start",
       [](const RunDir& dir) {
         if (dir.exists("orvek.wav.start")) fs::permissions(dir.path_of("orvek.wav.start"), fs::perms::none);
       },
       nullptr, "orvek.wav.start: Permission denied\n"},
      {"an unreadable orvek.wav, run by hand",
       [](const RunDir& dir) {
         fs::remove(dir.path_of("orvek.wav.start"));
         fs::permissions(dir.path_of("orvek.wav"), fs::perms::none);
       },
       nullptr, "orvek.wav: Permission denied\n"},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.command_line && !can_switch_users()) {
      skipped = true;
      continue;
    }
    RunDir dir;
    dir.add_set_programs(three_voices);
    add_generators(dir, three_voices, voice_of(2000, 40000));
    ASSERT_EQ(dir.run("zent3gimra").status, 0);
    const std::string previous = dir.read("orvek.wav");
    // The run, up to the combiner.
    add_generators(dir, three_voices, voice_of(3000, 36000));
    fs::remove(dir.path_of("vostrel3"));
    dir.write_script("vostrel3", "true");
    ASSERT_EQ(dir.run("zent3gimra").status, 0);
    fs::remove(dir.path_of("vostrel3"));
    dir.add_program("vostrel3");

    c.spoil(dir);
    auto result = c.command_line ? dir.run_line(c.command_line) : dir.run_unprivileged("vostrel3");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.errors, HasSubstr(c.message));
    EXPECT_THAT(result.errors, HasSubstr(left_as_it_was(three_voices)));
    fs::permissions(dir.path_of("orvek.wav"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), previous));
    for (const auto& name : intermediates(three_voices)) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_EQ(dir.opener_calls().size(), 1u);
  }
  if (skipped) GTEST_SKIP() << "switching to another user needs root and setpriv";
}

// ---- Stale and strange files under the run's names ----

struct StalePart {
  const char* name;
  bool link_outside;  // a symbolic link to a file outside the run directory, or a read-only file
};

// What a killed run left under a temporary name is replaced, never written
// through, and never stops the next run.
TEST(Pieces, AStalePartFileIsReplacedNotWrittenThrough) {
  const StalePart cases[] = {
      {"ecalculzent1de1.txt.part", true}, {"tolvarbase.wav.part", true},      {"tolvar.txt.part", true},
      {"orvek.wav.part", true},           {"orvek.wav.start.part", true},     {"ecalculzent1de1.txt.part", false},
      {"tolvarbase.wav.part", false},     {"tolvar.txt.part", false},         {"orvek.wav.part", false},
  };
  const std::string voice = voice_of(1000, 40000);
  const std::string piece = clean_piece(one_voice, voice);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.link_outside ? ", a link outside" : ", read-only"));
    if (!c.link_outside && !can_switch_users()) continue;  // root writes to read-only files anyway
    RunDir dir;
    dir.add_set_programs(one_voice);
    add_generators(dir, one_voice, voice);
    const std::string outside = dir.path_of("../outside.txt");
    dir.write("../outside.txt", "outside\n");
    if (c.link_outside) {
      fs::create_symlink(outside, dir.path_of(c.name));
    } else {
      dir.write(c.name, "stale\n");
      fs::permissions(dir.path_of(c.name), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    auto result = c.link_outside ? dir.run("ezent1gimra") : dir.run_unprivileged("ezent1gimra");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(dir.read("../outside.txt") == "outside\n") << "the run wrote through the link";
    EXPECT_FALSE(dir.exists(c.name));
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), piece));
  }
}

struct NotRegular {
  const char* name;
  const char* fifo;
  bool by_hand;  // the combiner alone, on voice files and lists made by hand
  std::string message;
};

// A FIFO under a name the run reads or replaces is refused at once, by name;
// nothing waits on it.
TEST(Pieces, AFifoUnderARunsNameIsRefusedAtOnce) {
  const NotRegular cases[] = {
      {"orvek.wav in a run", "orvek.wav", false, ": orvek.wav is not a regular file\n"},
      {"a voice file in a run", "ezent1de1.kvl", false, "etolvarZent1: ezent1de1.kvl is not a regular file\n"},
      {"orvek.wav for the combiner", "orvek.wav", true, "evostrel1: orvek.wav is not a regular file\n"},
      {"orvek.wav.start for the combiner", "orvek.wav.start", true,
       "evostrel1: orvek.wav.start is not a regular file\n"},
      {"a sample list for the combiner", "ecalculzent1de1.txt", true,
       "evostrel1: ecalculzent1de1.txt is not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    dir.add_set_programs(one_voice);
    add_generators(dir, one_voice, voice_of(1000, 40000));
    if (c.by_hand) {
      ASSERT_EQ(dir.run("ezent1de1").status, 0);
      ASSERT_EQ(dir.run("eforlenZent1de1").status, 0);
    } else if (std::string(c.fifo) == "ezent1de1.kvl") {
      dir.write_script("ezent1de1", "true");
    }
    fs::remove(dir.path_of(c.fifo));
    ASSERT_EQ(::mkfifo(dir.path_of(c.fifo).c_str(), 0644), 0);
    auto result = dir.run_line(std::string("timeout -k 2 8 ./") + (c.by_hand ? "evostrel1" : "ezent1gimra"));
    EXPECT_NE(result.status, 124) << "the run waited on the FIFO";
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.errors, HasSubstr(c.message));
    EXPECT_TRUE(is_fifo(dir, c.fifo));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

struct StaleVoice {
  Set set;
  int voice;
  std::string warning;
};

// A generator that wrote nothing leaves the voice file of an earlier run: it
// is not used, and the header builder says which one it is.
TEST(Pieces, AStaleVoiceFileIsNamedByItsDate) {
  const StaleVoice cases[] = {
      {three_voices, 2,
       "tolvarZent3: zent2de3 wrote no zent2de3.kvl; the one there, from 2026-12-16 14:02, is an earlier run's "
       "and is not used\n"
       "zent3gimra: without a new zent2de3.kvl there is no piece; orvek.wav is left as it was\n"},
      {one_voice, 1,
       "etolvarZent1: ezent1de1 wrote no ezent1de1.kvl; the one there, from 2026-12-16 14:02, is an earlier run's "
       "and is not used\n"
       "ezent1gimra: without a new ezent1de1.kvl there is no piece; orvek.wav is left as it was\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    RunDir dir;
    dir.add_set_programs(c.set);
    const std::string voice = voice_of(1000, 36000);
    add_generators(dir, c.set, voice);
    const std::string generator = str(c.set.voice_generator(c.voice));
    dir.write_script(generator, "true");
    ASSERT_EQ(dir.run_line("printf '" + voice + "' > " + generator + ".kvl && touch -d '2026-12-16 14:02' " +
                           generator + ".kvl")
                  .status,
              0);
    auto result = dir.run(c.set.driver().view());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, c.warning);
    EXPECT_FALSE(dir.exists("orvek.wav"));
    EXPECT_FALSE(dir.exists(str(c.set.sample_list(c.voice))));
  }
}

// A generator that copies its voice in with its old date (cp -p) wrote it:
// the file changed, though its time of change is all that tells.
TEST(Pieces, AVoiceCopiedInWithItsOldDateIsNoStaleOne) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  const std::string voice = voice_of(1000, 36000);
  dir.write("prepared.kvl", "32768 1\n" "36000 999\n");
  ASSERT_EQ(dir.run_line("touch -d '2026-12-16 14:02' prepared.kvl && cp -p prepared.kvl ezent1de1.kvl").status, 0);
  dir.write_script("ezent1de1", "cp -p prepared.kvl ezent1de1.kvl");
  auto result = dir.run("ezent1gimra");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(same_piece(dir.read("orvek.wav"), clean_piece(one_voice, voice)));
}

// ---- Limits ----

// A piece that the file system cannot hold is refused before its lists are
// written: the most samples a WAV file holds, through the largest set, take
// about 7 bytes a sample a voice for the lists (five-digit records, a space
// and a line feed) and 2 a sample for the piece.
TEST(Pieces, APieceTooLargeForTheDiskIsRefusedBeforeItIsWritten) {
  RunDir dir;
  auto laid = dir.run_line("'" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR "' 256 . >/dev/null");
  ASSERT_EQ(laid.status, 0) << laid.errors;
  const Set largest{"", 256};
  add_voice_generator(dir, "zent1de256", "32768 1\\n32768 2147483624\\n");
  for (int k = 2; k <= 256; ++k) add_voice_generator(dir, str(largest.voice_generator(k)), "32768 1\\n");
  auto result = dir.run("zent256gimra");
  EXPECT_EQ(result.status, 1);
  // 2147483625 samples: 256 lists of 7 bytes a sample, 3.85e12 bytes; the piece 44 + 2 a sample.
  EXPECT_THAT(result.errors, testing::StartsWith("zent256gimra: this piece needs about 3.8 TB for its sample lists "
                                                 "and 4.3 GB for orvek.wav; the file system has "));
  EXPECT_THAT(result.errors, testing::EndsWith(" free, and orvek.wav is left as it was\n"));
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
  EXPECT_FALSE(dir.exists("calculzent1de256.txt"));
  EXPECT_FALSE(dir.exists("orvek.wav"));
  EXPECT_FALSE(dir.exists("orvek.wav.start"));
}

// The room counted is the lists' and the piece's together. Three voices of
// 1000 samples (voice 1's counts sum to 1000) take 3 x 1000 x 7 = 21000 bytes
// of lists and 44 + 2 x 1000 = 2044 for the piece: 23044 bytes in all, every
// one of which may be taken.
TEST(Pieces, APieceIsRefusedUnlessItsListsAndItselfFitTogether) {
  const std::string voice = voice_of(1000, 36000);
  const std::string earlier = "the earlier piece";
  struct Case {
    const char* name;
    long free;
    std::string refusal;  // "" when the run goes ahead
  };
  const Case cases[] = {
      {"room for the lists alone", 21000,
       "zent3gimra: this piece needs about 21 kB for its sample lists and 2 kB for orvek.wav; the file system has "
       "21 kB free, and orvek.wav is left as it was\n"},
      {"a byte short of both", 23043,
       "zent3gimra: this piece needs about 21 kB for its sample lists and 2 kB for orvek.wav; the file system has "
       "23 kB free, and orvek.wav is left as it was\n"},
      {"just room for both", 23044, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_set_programs(three_voices);
    add_generators(dir, three_voices, voice);
    dir.write("orvek.wav", earlier);
    auto result = dir.run_line("'" ORVEK_BINARY_DIR "/tests/free-space' " + std::to_string(c.free) + " ./zent3gimra");
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.errors, c.refusal);
      EXPECT_EQ(dir.read("orvek.wav"), earlier);
      for (int k = 1; k <= three_voices.voice_count; ++k) EXPECT_FALSE(dir.exists(str(three_voices.sample_list(k))));
      EXPECT_FALSE(dir.exists("orvek.wav.start"));
    } else {
      EXPECT_EQ(result.status, 0) << result.errors;
      EXPECT_EQ(result.errors, "");
      EXPECT_TRUE(same_piece(dir.read("orvek.wav"), clean_piece(three_voices, voice)));
    }
  }
}


// Out of memory, a curve builder says so in one line, and leaves the sample
// list it had. Address-space limits from where the program can start at all
// up to where it draws its list (the rows of exponentials falling back to
// ordinary pages on the way) each give one of the two, and nothing between.
TEST(Pieces, ACurveBuilderOutOfMemoryFailsInOneLine) {
  if (address_sanitizer) GTEST_SKIP() << "the address sanitizer needs more address space than any limit here";
  const std::string drawn = testing_support::list_of(worked::rise_over_20.samples);
  int failed = 0;
  int succeeded = 0;
  for (int kilobytes = 1024; kilobytes <= 16384; kilobytes += 256) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
    RunDir dir;
    dir.add_program("eforlenZent1de1");
    dir.write("ezent1de1.kvl", worked::rise_over_20.file());
    dir.write("ecalculzent1de1.txt", "32768 \n");
    auto result = dir.run_line("ulimit -v " + std::to_string(kilobytes) + " && exec ./eforlenZent1de1");
    // Below some limit the program cannot even be loaded; nothing of ours runs.
    if (result.status == 128 + SIGSEGV || result.status == 127) continue;
    EXPECT_THAT(result.errors, Not(HasSubstr("terminate called")));
    EXPECT_FALSE(dir.exists("ecalculzent1de1.txt.part"));
    if (result.status == 0) {
      ++succeeded;
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(dir.read("ecalculzent1de1.txt"), drawn);
    } else {
      ++failed;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.errors, "eforlenZent1de1: out of memory\n");
      EXPECT_EQ(dir.read("ecalculzent1de1.txt"), "32768 \n");
      EXPECT_EQ(succeeded, 0) << "more memory, and the list could no longer be drawn";
    }
  }
  EXPECT_GT(succeeded, 0);
  if (failed == 0) GTEST_SKIP() << "no limit here lets the program start without its buffers";
}

// Out of memory, the combiner and the two-file reader say so in one line and
// leave orvek.wav, and everything it is made from, as they were; the same
// sweep of address-space limits as for a curve builder.
TEST(Pieces, TheCombinerAndTheTwoFileReaderOutOfMemoryFailInOneLine) {
  if (address_sanitizer) GTEST_SKIP() << "the address sanitizer needs more address space than any limit here";
  using testing_support::header_of;
  using testing_support::list_of;
  struct Case {
    const char* program;
    std::vector<std::pair<std::string, std::string>> inputs;  // name, content
    std::string made;                                          // orvek.wav, made
    std::string out_of_memory;
  };
  const std::string old = "the last piece";
  // 32768 + '2' = 32818 and 32768 + '7' = 32823: the bytes 32 00 and 37 00.
  const Case cases[] = {
      {"vostrel3",
       {{"orvek.wav.start", header_of(2)},
        {"calculzent1de3.txt", list_of({32768, 32769})},
        {"calculzent2de3.txt", list_of({32768, 32768})},
        {"calculzent3de3.txt", list_of({32768, 32768})}},
       header_of(2) + std::string("\0\0\1\0", 4),
       "vostrel3: out of memory; orvek.wav is left as it was, and the voice files and sample lists are kept\n"},
      {"lit",
       {{"calculzent1.txt", list_of({32768, 32768})}, {"calculzent2.txt", list_of({32768})}},
       old + std::string("\x32\0\x37\0", 4),
       "lit: out of memory; orvek.wav is left as it was\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    int failed = 0;
    int succeeded = 0;
    for (int kilobytes = 1024; kilobytes <= 16384; kilobytes += 256) {
      SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
      RunDir dir;
      // The opener is a shell, which may not load under a limit that the
      // program, linked statically, fits in: a machine without one.
      std::filesystem::remove(dir.opener_path());
      dir.add_program(c.program);
      dir.write("orvek.wav", old);
      for (const auto& [name, content] : c.inputs) dir.write(name, content);
      auto result = dir.run_line("ulimit -v " + std::to_string(kilobytes) + " && exec ./" + c.program);
      // Below some limit the program cannot even be loaded; nothing of ours runs.
      if (result.status == 128 + SIGSEGV || result.status == 127) continue;
      EXPECT_THAT(result.errors, Not(HasSubstr("terminate called")));
      EXPECT_FALSE(dir.exists("orvek.wav.part"));
      if (result.status == 0) {
        ++succeeded;
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(testing_support::hex(dir.read("orvek.wav")), testing_support::hex(c.made));
      } else {
        ++failed;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, c.out_of_memory);
        EXPECT_EQ(dir.read("orvek.wav"), old);
        for (const auto& [name, content] : c.inputs) EXPECT_EQ(dir.read(name), content) << name;
        EXPECT_EQ(succeeded, 0) << "more memory, and the piece could no longer be made";
      }
    }
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0) << "no limit here lets the program start without its buffers";
  }
}

// A user at their process limit: the generator cannot start, and the header
// builder says so.
TEST(Pieces, AGeneratorThatCannotBeStartedIsNamed) {
  if (!can_switch_users()) GTEST_SKIP() << "a process limit that bites needs another user: root and setpriv";
  RunDir dir;
  dir.add_program("etolvarZent1");
  add_generators(dir, one_voice, voice_of(1000, 40000));
  // The shell's own ulimit knows no process limit.
  // The leak checker of a sanitizer build needs a process of its own at exit.
  dir.write("limited", "#!/bin/bash\nulimit -u 1\nexport ASAN_OPTIONS=detect_leaks=0\nexec ./etolvarZent1\n", true);
  auto result = dir.run_unprivileged("limited");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr("etolvarZent1: cannot start ./ezent1de1: Resource temporarily unavailable\n"));
}

// ---- One run at a time ----

constexpr Set ten_voices{"", 10};

std::string refusal(const std::string& program, const std::string& holder, pid_t pid) {
  return program + ": a run is going on in this directory: " + holder + " (process " + std::to_string(pid) +
         "); wait for it to end, or run elsewhere\n";
}

// Every file of the directory and what it holds, to see that nothing changed.
std::map<std::string, std::string> contents_of(const RunDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : dir.list()) files[name] = dir.read(name);
  return files;
}

// The lists of a set, as its curve builders would write them for `voice`
// (a climb from the zero line held at its amplitude), and the start of its
// piece, so that its combiner can be run by hand.
void lay_out_lists(const RunDir& dir, const Set& set, int samples, int amp) {
  RunDir side;
  side.add_set_programs(set);
  add_generators(side, set, voice_of(samples, amp));
  ASSERT_EQ(side.run(set.header_builder().view()).status, 0);
  for (int k = 1; k <= set.voice_count; ++k) ASSERT_EQ(side.run(set.curve_builder(k).view()).status, 0);
  constexpr auto replace = fs::copy_options::overwrite_existing;
  for (int k = 1; k <= set.voice_count; ++k) {
    fs::copy_file(side.path_of(str(set.sample_list(k))), dir.path_of(str(set.sample_list(k))), replace);
  }
  fs::copy_file(side.path_of("tolvarbase.wav"), dir.path_of("orvek.wav.start"), replace);
}

// A combiner that cannot put its finished piece under the name (a folder
// took orvek.wav's place while it wrote) says so, keeps every intermediate
// and opens nothing.
TEST(Pieces, ACombinerThatCannotPutThePieceInPlaceKeepsEverything) {
  RunDir dir;
  EndsWithTheTest cleanup(dir);
  dir.add_set_programs(three_voices);
  lay_out_lists(dir, three_voices, 2'000'000, 34000);
  pid_t combiner = dir.start("vostrel3");
  ASSERT_EQ(stop_after_writing(dir, combiner, "vostrel3", 1), combiner) << "the combiner ended before it was held";
  fs::create_directory(dir.path_of("orvek.wav"));
  dir.write("orvek.wav/inside", "kept");
  ::kill(combiner, SIGCONT);
  auto result = dir.wait_for(combiner);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "vostrel3: cannot create orvek.wav: Is a directory\n" + left_as_it_was(three_voices));
  EXPECT_EQ(dir.read("orvek.wav/inside"), "kept");
  EXPECT_FALSE(dir.exists("orvek.wav.part"));
  EXPECT_TRUE(dir.exists("orvek.wav.start"));
  for (int k = 1; k <= three_voices.voice_count; ++k) EXPECT_TRUE(dir.exists(str(three_voices.sample_list(k))));
  EXPECT_TRUE(dir.opener_calls().empty());
}

struct Overlap {
  const char* name;
  Set first;                // its run is held stopped halfway
  const char* stopped;      // the program of the first run held, mid-write
  bool first_by_hand;       // the first is its combiner run by hand, not its driver
  std::string second;       // what is started meanwhile
};

// Whatever starts while a run is going on in the directory is refused at
// once, names the run, and touches nothing; the run goes on unharmed, and
// the other one plays once it has ended.
TEST(Pieces, ASecondRunInTheDirectoryIsRefusedAndTheFirstGoesOn) {
  const int samples = 400'000;
  const Overlap cases[] = {
      {"the same set twice", three_voices, "vostrel3", false, "zent3gimra"},
      {"sets 10 and 3", ten_voices, "vostrel10", false, "zent3gimra"},
      {"sets 3 and 10, in a curve builder", three_voices, "forlenZent2de3", false, "zent10gimra"},
      {"sets 10 and e10", ten_voices, "vostrel10", false, "ezent10gimra"},
      {"a combiner run by hand meanwhile", ten_voices, "vostrel10", false, "vostrel3"},
      {"a curve builder run by hand meanwhile", three_voices, "vostrel3", false, "forlenZent1de3"},
      {"a driver while a combiner runs by hand", three_voices, "vostrel3", true, "zent10gimra"},
  };
  const std::string voice = voice_of(samples, 34000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    for (const Set& set : {three_voices, ten_voices, Set{"e", 10}}) {
      dir.add_set_programs(set);
      add_generators(dir, set, voice);
    }
    std::string first_program = c.first_by_hand ? str(c.first.combiner()) : str(c.first.driver());
    if (c.first_by_hand) lay_out_lists(dir, c.first, samples, 34000);
    // A run that ends before it can be caught writing is started again.
    pid_t first = 0, stopped = 0;
    for (int attempt = 0; attempt < 10 && stopped == 0; ++attempt) {
      if (first != 0) {
        ASSERT_EQ(dir.wait_for(first).status, 0);
      }
      if (c.first_by_hand && attempt > 0) lay_out_lists(dir, c.first, samples, 34000);
      add_generators(dir, c.first, voice);
      first = dir.start(first_program);
      stopped = stop_after_writing(dir, first, c.stopped, 1);
    }
    ASSERT_NE(stopped, 0) << "the first run always ended before it could be stopped";
    const auto before = contents_of(dir);
    auto second = dir.run(c.second);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors, refusal(c.second, first_program, first));
    EXPECT_TRUE(contents_of(dir) == before) << "the refused run touched the directory";
    ::kill(stopped, SIGCONT);
    auto ended = dir.wait_for(first);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.errors, "");
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), clean_piece(c.first, voice)));
    // Once the first has ended, the second plays, in the other order.
    if (c.second.find("gimra") != std::string::npos) {
      auto after = dir.run(c.second);
      EXPECT_EQ(after.status, 0);
      EXPECT_EQ(after.errors, "");
      EXPECT_FALSE(dir.exists("orvek.lock"));
    }
  }
}

// Sets 10 and 3 started together at random offsets, many times: each run
// plays or is refused in one line, and orvek.wav is always a whole piece of
// the one that played last.
TEST(Pieces, TwoSetsStartedTogetherNeverMakeAPieceOfBoth) {
  const std::string voices[2] = {voice_of(20'000, 34000), voice_of(30'000, 31000)};
  const Set sets[2] = {ten_voices, three_voices};
  const std::string pieces[2] = {clean_piece(sets[0], voices[0]), clean_piece(sets[1], voices[1])};
  RunDir dir;
  EndsWithTheTest cleanup(dir);
  for (int i = 0; i < 2; ++i) {
    dir.add_set_programs(sets[i]);
    add_generators(dir, sets[i], voices[i]);
  }
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(dir.run("zent10gimra").status, 0);
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  const unsigned seed = testing_support::test_seed();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay_us(0, span_us.count());
  int refused = 0;
  for (int i = 0; i < 40 && !testing::Test::HasFailure(); ++i) {
    auto delay = std::chrono::microseconds(delay_us(random));
    int first = static_cast<int>(random() % 2);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ", " +
                 std::to_string(delay.count()) + " us apart");
    pid_t runs[2];
    runs[first] = dir.start(sets[first].driver().view());
    std::this_thread::sleep_for(delay);
    runs[1 - first] = dir.start(sets[1 - first].driver().view());
    testing_support::RunResult results[2] = {dir.wait_for(runs[0]), dir.wait_for(runs[1])};
    int played = 0;
    for (int k = 0; k < 2; ++k) {
      if (results[k].status == 0) {
        EXPECT_EQ(results[k].errors, "");
        ++played;
      } else {
        ++refused;
        EXPECT_EQ(results[k].status, 1);
        EXPECT_EQ(results[k].errors, refusal(str(sets[k].driver()), str(sets[1 - k].driver()), runs[1 - k]));
      }
    }
    EXPECT_GE(played, 1);
    const std::string wav = dir.read("orvek.wav");
    EXPECT_TRUE(tells_its_length(wav));
    EXPECT_TRUE(wav == pieces[0] || wav == pieces[1]);
    if (played == 1) {
      EXPECT_TRUE(wav == pieces[results[0].status == 0 ? 0 : 1]);
    }
    for (const auto& name : dir.list()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
  RecordProperty("refused", refused);
}

// ---- Only this run's outputs ----

// A header builder killed outright, with the voice files of an earlier
// failed run still there: no piece is made of this run's voice 1 and the
// earlier run's others, and nothing of the run goes on.
TEST(Pieces, AKilledHeaderBuilderMakesNoPieceOfTwoRuns) {
  RunDir dir;
  EndsWithTheTest cleanup(dir);
  dir.add_set_programs(three_voices);
  add_generators(dir, three_voices, voice_of(1000, 40000));
  ASSERT_EQ(dir.run("zent3gimra").status, 0);
  const std::string previous = dir.read("orvek.wav");
  // An earlier run fails and leaves its voices.
  add_generators(dir, three_voices, voice_of(1000, 30000));
  add_voice_generator(dir, "zent3de3", voice_of(1000, 30000), "exit 3");
  ASSERT_EQ(dir.run("zent3gimra").status, 1);
  ASSERT_TRUE(dir.exists("zent2de3.kvl"));
  // This run's voice 2 takes its time, and the header builder is killed then.
  add_generators(dir, three_voices, voice_of(1000, 36000));
  dir.write_script("zent2de3", "sleep 30");
  pid_t driver = dir.start("zent3gimra");
  pid_t generator = wait_for_program(dir, driver, "sleep");
  ASSERT_NE(generator, 0);
  pid_t header_builder = find_process(dir, "tolvarZent3");
  ASSERT_NE(header_builder, 0);
  ::kill(header_builder, SIGKILL);
  auto result = dir.wait_for(driver);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "zent3gimra: ./tolvarZent3 was killed by signal 9 (Killed)\n"
            "zent3gimra: without a new tolvarbase.wav, a new zent2de3.kvl and a new zent3de3.kvl there is no piece; "
            "orvek.wav is left as it was\n");
  EXPECT_TRUE(same_piece(dir.read("orvek.wav"), previous));
  EXPECT_FALSE(dir.exists("orvek.wav.start"));
  EXPECT_THAT(programs_left(dir, three_voices, 2s), IsEmpty());
  EXPECT_FALSE(find_process(dir, "sleep"));
}

// The usual first slip, a decimal point: said once, by the curve builder
// that draws it, and the last piece stays.
TEST(Pieces, ABadRecordIsSaidOnceAndReplacesNothing) {
  const Set sets[] = {one_voice, three_voices};
  for (const Set& set : sets) {
    SCOPED_TRACE(str(set.driver()));
    RunDir dir;
    dir.add_set_programs(set);
    add_generators(dir, set, voice_of(44100, 36000));
    ASSERT_EQ(dir.run(set.driver().view()).status, 0);
    const std::string previous = dir.read("orvek.wav");
    add_voice_generator(dir, str(set.voice_generator(1)), "32768 1\\n40768.0 50\\n");
    auto result = dir.run(set.driver().view());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, str(set.curve_builder(1)) + ": " + str(set.voice_file(1)) +
                                 ":2: not a number: \"40768.0\"; the numbers are whole, without a decimal point\n" + str(set.driver()) +
                                 ": orvek.wav is left as it was, since a step failed; ./" + str(set.combiner()) +
                                 " makes the piece from what is there\n");
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), previous));
    EXPECT_TRUE(dir.exists(str(set.voice_file(1))));
  }
}

// ---- What the generators get, and what they leave ----

// A generator gets no input: one that reads it finds nothing at once, and
// neither hangs the run nor eats the lines of a caller's loop.
TEST(Pieces, AGeneratorReadsNothingOfTheRunsInput) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  add_voice_generator(dir, "ezent1de1", voice_of(1000, 36000), "cat > input.log");
  // Input that never ends: a pipe whose writer stays.
  auto held_open = dir.run_line("mkfifo input && { sleep 60 > input & } && timeout 20 ./ezent1gimra < input; "
                                "status=$?; kill $! 2>/dev/null; exit $status");
  EXPECT_EQ(held_open.status, 0) << "the run waited for input";
  EXPECT_EQ(dir.read("input.log"), "");
  auto loop = dir.run_line("printf 'one\\ntwo\\nthree\\n' | while read -r line; do ./ezent1gimra; "
                           "echo \"$line\" >> seen.log; done");
  EXPECT_EQ(loop.status, 0);
  EXPECT_EQ(dir.read("seen.log"), "one\ntwo\nthree\n");
}

// Whatever a generator leaves running ends with it, however it got away,
// and whatever signals it ignores: nothing of a run outlives it, and the run
// does not wait for it to end.
TEST(Pieces, NothingAGeneratorLeftRunningOutlivesTheRun) {
  const char* leftovers[] = {"sleep 300 &", "(sleep 300 &)", "setsid sleep 300 &", "nohup sleep 300 >/dev/null 2>&1 &",
                             "sh -c \"trap '' HUP INT QUIT TERM; sleep 300\" &"};
  for (const char* leftover : leftovers) {
    SCOPED_TRACE(leftover);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    dir.add_set_programs(three_voices);
    add_generators(dir, three_voices, voice_of(1000, 36000));
    add_voice_generator(dir, "zent2de3", voice_of(1000, 36000), std::string(leftover) + "\nexit 0");
    auto began = std::chrono::steady_clock::now();
    auto result = dir.wait_for(dir.start("zent3gimra"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(wait_until([&] { return processes_in(dir).empty(); }, 2s)) << processes_in(dir).front().name;
  }
}

// ---- A record is whole or it is not there ----

// What `pid` has read so far, in bytes of every file; -1 once it has ended.
long long bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  long long read = -1;
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "rchar:") read = value;
  }
  return read;
}

// Whether `pid` has `file` open.
bool has_open(pid_t pid, const std::string& file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    if (fs::read_symlink(entry.path(), link_error) == fs::path(file)) return true;
  }
  return false;
}

// Holds `pid` stopped once it has opened `file` and read `bytes` more, and
// returns all it had read when it stopped, every file counted, which is at
// least how far it read `file` (the programs read with pread, so the file's
// offset does not tell); -1 when it ended first.
long long stop_after_reading(pid_t pid, const std::string& file, long long bytes) {
  long long opened_at = -1;
  for (;;) {
    const long long read = bytes_read_by(pid);
    if (read < 0 || state_of(pid) == 'Z') return -1;
    if (opened_at < 0 && has_open(pid, file)) opened_at = read;
    if (opened_at >= 0 && read >= opened_at + bytes) {
      ::kill(pid, SIGSTOP);
      char state;
      while ((state = state_of(pid)) != 'T' && state != 'Z' && state != 0) std::this_thread::sleep_for(20us);
      return state == 'T' ? bytes_read_by(pid) : -1;
    }
    std::this_thread::sleep_for(20us);
  }
}

struct CutWhileRead {
  const char* name;
  const char* program;
  const char* file;          // the file cut while the program reads it
  std::string errors;
  std::size_t padding = 0;   // zeros put at its end first, so that it is read in many blocks
};

// A file cut in the middle of a number while a program reads it: the part
// number is not drawn or summed, the program says which file changed, and
// nothing is replaced.
TEST(Pieces, AFileCutWhileItIsReadIsNotPlayed) {
  const std::string changed = " changed while it was read; something else is writing it\n";
  const CutWhileRead cases[] = {
      {"a voice file", "forlenZent2de3", "zent2de3.kvl", "forlenZent2de3: zent2de3.kvl" + changed},
      {"a sample list", "vostrel3", "calculzent2de3.txt",
       "vostrel3: calculzent2de3.txt" + changed + "vostrel3: " + "orvek.wav is left as it was; the voice files and "
                                                             "sample lists are kept\n"},
      {"the start of the piece", "vostrel3", "orvek.wav.start",
       "vostrel3: orvek.wav.start" + changed + "vostrel3: " + "orvek.wav is left as it was; the voice files and "
                                                          "sample lists are kept\n",
       32 << 20},
  };
  const int samples = 3'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool stopped = false;
    for (int attempt = 0; attempt < 10 && !stopped; ++attempt) {
      RunDir dir;
      EndsWithTheTest cleanup(dir);
      dir.add_set_programs(three_voices);
      lay_out_lists(dir, three_voices, samples, 34000);
      // A voice file of many pairs, so that it is read in many blocks.
      std::string voice = "32768 1\n";
      for (int i = 0; i < 400'000; ++i) voice += "31652 2\n33884 2\n";
      dir.write("zent2de3.kvl", voice);
      dir.write("zent1de3.kvl", voice);
      dir.write("zent3de3.kvl", voice);
      if (c.padding > 0) dir.write(c.file, dir.read(c.file) + std::string(c.padding, '0'));
      const std::string list_before = dir.read("calculzent2de3.txt");
      const std::string cut_file = dir.path_of(c.file);
      const auto size = fs::file_size(cut_file);
      std::string content = dir.read(c.file);
      std::size_t at = size * 3 / 4;
      while (!std::isdigit(static_cast<unsigned char>(content[at])) ||
             !std::isdigit(static_cast<unsigned char>(content[at + 1]))) {
        ++at;
      }
      pid_t pid = dir.start(c.program);
      // Under load the program may read past the cut before it stops: that
      // attempt shows nothing, and another is made.
      const long long read = stop_after_reading(pid, fs::canonical(cut_file).string(), 1 << 18);
      if (read < 0 || read >= static_cast<long long>(at)) {
        ::kill(pid, SIGCONT);
        dir.wait_for(pid);
        continue;
      }
      stopped = true;
      // Cut in the middle of a number, well after what has been read.
      fs::resize_file(cut_file, at + 1);
      ::kill(pid, SIGCONT);
      auto result = dir.wait_for(pid);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.errors, c.errors);
      EXPECT_FALSE(dir.exists("orvek.wav"));
      EXPECT_FALSE(dir.exists("orvek.wav.part"));
      EXPECT_FALSE(dir.exists("calculzent2de3.txt.part"));
      if (std::string(c.file) == "zent2de3.kvl") {
        EXPECT_TRUE(dir.read("calculzent2de3.txt") == list_before);
      }
    }
    EXPECT_TRUE(stopped) << "the program always read its file before it could be stopped";
  }
}

// ---- Smaller matters of a failed step ----

// A curve builder whose list cannot be written stops drawing, instead of
// computing the rest of a voice that nothing will hold.
TEST(Pieces, ACurveBuilderStopsOnceItsListCannotBeWritten) {
  RunDir dir;
  dir.add_program("eforlenZent1de1");
  dir.write("ezent1de1.kvl", "32768 1\n40000 2000000000\n");
  auto result = dir.run_line("(ulimit -f 64; exec timeout 5 ./eforlenZent1de1) 2>&1 | cat >&2");
  EXPECT_EQ(result.errors, "eforlenZent1de1: cannot write ecalculzent1de1.txt: File too large\n");
  EXPECT_FALSE(dir.exists("ecalculzent1de1.txt"));
  EXPECT_FALSE(dir.exists("ecalculzent1de1.txt.part"));
}

// A combiner that refuses to add the lists to a finished piece says so in
// its two lines, and nothing of the lengths of a piece it did not make.
TEST(Pieces, ACombinersRefusalComesWithoutLengthWarnings) {
  RunDir dir;
  dir.add_set_programs(three_voices);
  add_generators(dir, three_voices, voice_of(1000, 34000));
  add_voice_generator(dir, "zent2de3", voice_of(500, 34000));
  ASSERT_EQ(dir.run("zent3gimra").status, 0);
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(dir.run(three_voices.curve_builder(k).view()).status, 1);
  // The voice files are gone with the run: the lists are made again of new ones.
  add_generators(dir, three_voices, voice_of(1000, 34000));
  add_voice_generator(dir, "zent2de3", voice_of(500, 34000));
  ASSERT_EQ(dir.run("tolvarZent3").status, 0);
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(dir.run(three_voices.curve_builder(k).view()).status, 0);
  fs::remove(dir.path_of("tolvarbase.wav"));
  auto result = dir.run("vostrel3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "vostrel3: orvek.wav already holds 1000 samples of the 1000 its header claims; the lists held 1000 more\n"
            "vostrel3: orvek.wav is left as it was; the voice files and sample lists are kept\n");
}

// ---- Crash consistency ----

enum class Victim { combiner, driver, header_builder };

// SIGKILL at random moments of long runs, each followed by a clean run. After
// a kill orvek.wav is the last piece or the new one, whole; after the clean
// run it is the new one.
void kill_at_random_moments(Victim victim) {
  const std::string voices[2] = {voice_of(3'000'000, 40000), voice_of(2'000'000, 25000)};
  const std::string pieces[2] = {clean_piece(one_voice, voices[0]), clean_piece(one_voice, voices[1])};
  ASSERT_TRUE(tells_its_length(pieces[0]));
  ASSERT_TRUE(tells_its_length(pieces[1]));
  RunDir dir;
  EndsWithTheTest cleanup(dir);
  dir.add_set_programs(one_voice);

  // The last piece, made while timing the run and its combiner.
  add_generators(dir, one_voice, voices[1]);
  auto began = std::chrono::steady_clock::now();
  pid_t driver = dir.start("ezent1gimra");
  pid_t combiner = wait_for_program(dir, driver, "evostrel1");
  auto combiner_began = std::chrono::steady_clock::now();
  while (combiner && state_of(combiner) != 0 && state_of(combiner) != 'Z') std::this_thread::sleep_for(100us);
  auto combiner_ended = std::chrono::steady_clock::now();
  auto timed = dir.wait_for(driver);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(timed.status, 0);
  ASSERT_TRUE(same_piece(dir.read("orvek.wav"), pieces[1]));
  auto span = victim == Victim::combiner ? (combiner_ended - combiner_began) * 6 / 5 : ended - began;
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();

  const unsigned seed = testing_support::test_seed();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay_us(0, span_us);
  for (int i = 0; i < 20 && !testing::Test::HasFailure(); ++i) {
    const std::string& last = pieces[(i + 1) % 2];
    const std::string& next = pieces[i % 2];
    auto delay = std::chrono::microseconds(delay_us(random));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(i) + " after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(span_us));
    add_generators(dir, one_voice, voices[i % 2]);
    pid_t driver = dir.start("ezent1gimra");
    if (victim == Victim::driver) {
      std::this_thread::sleep_for(delay);
      ::kill(driver, SIGKILL);
    } else if (victim == Victim::header_builder) {
      pid_t header_builder = wait_for_program(dir, driver, "etolvarZent1");
      std::this_thread::sleep_for(delay);
      if (header_builder) ::kill(header_builder, SIGKILL);
    } else {
      pid_t combiner = wait_for_program(dir, driver, "evostrel1");
      std::this_thread::sleep_for(delay);
      if (combiner) ::kill(combiner, SIGKILL);
    }
    dir.wait_for(driver);
    EXPECT_TRUE(wait_until([&] { return processes_in(dir).empty(); }, 10s)) << "the killed run goes on";
    std::string wav = dir.read("orvek.wav");
    EXPECT_TRUE(tells_its_length(wav));
    EXPECT_TRUE(wav == last || wav == next) << "neither piece: " << same_piece(wav, next).message();

    auto rerun = dir.run("ezent1gimra");
    EXPECT_EQ(rerun.status, 0);
    EXPECT_EQ(rerun.errors, "");
    EXPECT_TRUE(same_piece(dir.read("orvek.wav"), next));
  }
}

TEST(Pieces, ACombinerKilledAtAnyMomentLeavesAWholePiece) { kill_at_random_moments(Victim::combiner); }

TEST(Pieces, ADriverKilledAtAnyMomentLeavesAWholePiece) { kill_at_random_moments(Victim::driver); }

TEST(Pieces, AHeaderBuilderKilledAtAnyMomentLeavesAWholePiece) {
  kill_at_random_moments(Victim::header_builder);
}

}  // namespace
