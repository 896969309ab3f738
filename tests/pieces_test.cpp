// What a run leaves on disk tells the truth: orvek.wav is the last complete
// piece, or absent, whatever stops a run halfway, and no WAV header claims
// samples that are not there. A run that fails keeps what it takes to finish
// the piece by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "pipeline/names.h"
#include "tests/support/run_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pipeline::Set;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::RunDir;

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

std::string str(const pipeline::Name& name) { return std::string(name.view()); }

// ---- Fixtures ----

void add_programs(const RunDir& dir, const Set& set) {
  dir.add_program(set.header_builder().view());
  dir.add_program(set.combiner().view());
  dir.add_program(set.driver().view());
  for (int k = 1; k <= set.voice_count; ++k) dir.add_program(set.curve_builder(k).view());
}

// A voice file (as printf writes it) of `samples` samples that climbs from the
// zero line to `amp` and holds it there.
std::string voice_of(int samples, int amp) {
  return "32768 1\\n" + std::to_string(amp) + " " + std::to_string(samples - 1) + "\\n";
}

// A fixture generator that writes `voice` and then runs `then`.
void add_generator(const RunDir& dir, const std::string& name, const std::string& voice,
                   const std::string& then = "") {
  dir.write_script(name, "printf '" + voice + "' > " + name + ".kvl\n" + then);
}

void add_generators(const RunDir& dir, const Set& set, const std::string& voice, const std::string& then = "") {
  for (int k = 1; k <= set.voice_count; ++k) add_generator(dir, str(set.voice_generator(k)), voice, then);
}

// The piece a clean run of these voices makes, in a directory of its own.
std::string clean_piece(const Set& set, const std::string& voice) {
  RunDir side;
  add_programs(side, set);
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

std::uint32_t little_endian_32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A WAV file whose header claims the samples it holds, no more, no fewer.
testing::AssertionResult tells_its_length(const std::string& wav) {
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(36, 4, "data") != 0) {
    return testing::AssertionFailure() << "no WAV header in " << wav.size() << " bytes";
  }
  std::uint32_t riff = little_endian_32(wav, 4), data = little_endian_32(wav, 40);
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
  std::vector<std::string> names{str(set.driver()), str(set.header_builder()), str(set.combiner())};
  for (int k = 1; k <= set.voice_count; ++k) {
    names.push_back(str(set.curve_builder(k)));
    names.push_back(str(set.voice_generator(k)));
  }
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
  add_programs(dir, one_voice);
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
    add_programs(dir, three_voices);
    std::string previous;
    if (c.previous_piece) {
      add_generators(dir, three_voices, voice_of(2000, 40000));
      ASSERT_EQ(dir.run("zent3gimra").status, 0);
      previous = dir.read("orvek.wav");
      fs::create_hard_link(dir.path_of("orvek.wav"), dir.path_of("../linked.wav"));
    }
    add_generators(dir, three_voices, new_voice);
    if (c.writes_voice) {
      add_generator(dir, "zent2de3", new_voice, c.generator_2);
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
    add_programs(dir, three_voices);
    add_generators(dir, three_voices, voice_of(2000, 40000));
    ASSERT_EQ(dir.run("zent3gimra").status, 0);
    const std::string previous = dir.read("orvek.wav");
    add_generators(dir, three_voices, voice_of(c.counted, 36000));
    // The first curve builder rewrites every voice before any is drawn.
    fs::rename(dir.path_of("forlenZent1de3"), dir.path_of("real-forlenZent1de3"));
    std::string rewrite;
    for (int k = 1; k <= 3; ++k) {
      rewrite += "printf '" + voice_of(c.drawn, 36000) + "' > zent" + std::to_string(k) + "de3.kvl\n";
    }
    dir.write_script("forlenZent1de3", rewrite + "exec ./real-forlenZent1de3");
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
  add_programs(dir, one_voice);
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    EndsWithTheTest cleanup(dir);
    add_programs(dir, one_voice);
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
    add_programs(dir, three_voices);
    add_generator(dir, "zent1de3", voice, "echo zent1de3 >> ran.log");
    add_generator(dir, "zent2de3", voice, c.then);
    add_generator(dir, "zent3de3", voice, "echo zent3de3 >> ran.log");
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
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(dir.read("ran.log"), "zent1de3\n");
      EXPECT_TRUE(dir.opener_calls().empty());
    }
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
    add_programs(dir, three_voices);
    add_generators(dir, three_voices, voice_of(100, 36000));
    add_generator(dir, "zent2de3", voice_of(100, 36000), c.then);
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
  add_programs(dir, three_voices);
  const std::string voice = voice_of(100, 36000);
  add_generators(dir, three_voices, voice);
  add_generator(dir, "zent2de3", voice, "kill -HUP 0");
  auto result = dir.run_line("setsid sh -c \"trap '' HUP; exec ./zent3gimra\"");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(same_piece(dir.read("orvek.wav"), clean_piece(three_voices, voice)));
}

// A generator's own pipe closing early is its business: it is not told off,
// even when the run was started with SIGPIPE ignored.
TEST(Pieces, AGeneratorsBrokenPipeIsNotTheRunsConcern) {
  RunDir dir;
  add_programs(dir, one_voice);
  add_generator(dir, "ezent1de1", voice_of(100, 36000),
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
    add_programs(dir, three_voices);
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
    add_programs(dir, one_voice);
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
    add_programs(dir, one_voice);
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
    add_programs(dir, c.set);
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
  add_programs(dir, one_voice);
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

// Out of memory, a curve builder says so in one line, and leaves the sample
// list it had. Address-space limits from where the program can start at all
// up to where it draws its list (the rows of exponentials falling back to
// ordinary pages on the way) each give one of the two, and nothing between.
TEST(Pieces, ACurveBuilderOutOfMemoryFailsInOneLine) {
  if (address_sanitizer) GTEST_SKIP() << "the address sanitizer needs more address space than any limit here";
  const std::string drawn = "32768 \n32873 \n32918 \n32982 \n33072 \n33202 \n33386 \n33647 \n34020 \n34551 \n35307 \n"
                            "37460 \n38216 \n38747 \n39120 \n39381 \n39565 \n39695 \n39785 \n39849 \n39894 \n";
  int failed = 0;
  int succeeded = 0;
  for (int kilobytes = 1024; kilobytes <= 16384; kilobytes += 256) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
    RunDir dir;
    dir.add_program("eforlenZent1de1");
    dir.write("ezent1de1.kvl", "32768 1\n40000 20\n");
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

// ---- Crash consistency ----

enum class Victim { combiner, driver };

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
  add_programs(dir, one_voice);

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
  auto span = victim == Victim::driver ? ended - began : (combiner_ended - combiner_began) * 6 / 5;
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();

  const unsigned seed = std::random_device{}();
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

}  // namespace
