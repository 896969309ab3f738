// What every generator of ours promises of the voice file it leaves: it is
// whole, or the one that was there before. Each case runs one of our
// generators in a fresh run directory for the set (e, 1): the README's
// examples on the C++ kit, on the Python kit and in the shell, our example
// generator, and the MIDI generator. A generator killed halfway, or stopped
// by a full disk, leaves the voice file it found; nothing planted under the
// voice file's name, or under the temporary name it is written as first, is
// written through or waited on.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "generators/voice.h"
#include "tests/support/readme.h"
#include "tests/support/run_dir.h"
#include "tests/support/seed.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::readme_example;
using testing_support::RunDir;

const std::string generator = "ezent1de1";
const std::string voice_file = generator + ".kvl";
const std::string part_file = voice_file + ".part";

// A voice file an earlier run left: one move to 40000.
const std::string earlier_voice = "32768 1\n40000 99\n";

struct Generator {
  const char* name;
  std::function<void(const RunDir&)> add;
  // A user's C++ program and the shell keep the default action of SIGXFSZ,
  // which ends them at a write beyond the file size limit; our programs and
  // Python see the write fail and end with status 1.
  int status_at_the_limit;
  // The README's script keeps to its few lines: a write that fails stops
  // it with its .part left, which its next run removes.
  bool leaves_its_part = false;
  // Ours end on one line that says what failed, the same line for the same
  // failure (whatever the piece warned of first).
  bool says_what_failed = false;
};

void PrintTo(const Generator& g, std::ostream* out) { *out << g.name; }

std::vector<Generator> generators() {
  constexpr int killed_by_sigxfsz = 128 + SIGXFSZ;
  return {
      {"the README's C++ generator",
       [](const RunDir& dir) {
         dir.write(generator, read_file(ORVEK_BINARY_DIR "/readme-example/ezent1de1"), true);
       },
       killed_by_sigxfsz},
      {"the README's Python generator",
       [](const RunDir& dir) {
         dir.write("voice.py", read_file(ORVEK_SOURCE_DIR "/generators/voice.py"));
         dir.write(generator, readme_example("<!-- example ezent1de1.py -->"), true);
       },
       1},
      {"the README's shell script",
       [](const RunDir& dir) { dir.write(generator, readme_example("<!-- example ezent1de1.sh -->"), true); },
       killed_by_sigxfsz, true},
      {"our example generator", [](const RunDir& dir) { dir.add_generator(generator); }, 1, false, true},
      {"the MIDI generator",
       [](const RunDir& dir) {
         dir.write(generator, read_file(ORVEK_GENERATOR_DIR "/midi-voice"), true);
         dir.write("piece.mid", read_file(ORVEK_SOURCE_DIR "/docs/example.mid"));
       },
       1, false, true},
  };
}

bool is_regular(const RunDir& dir, const std::string& name) {
  return fs::is_regular_file(fs::symlink_status(dir.path_of(name)));
}

// The voice file `g` writes in a directory where nothing is in its way.
std::string clean_voice(const Generator& g) {
  RunDir dir;
  g.add(dir);
  auto result = dir.run(generator);
  EXPECT_EQ(result.status, 0) << result.errors;
  return dir.read(voice_file);
}

class Generators : public testing::TestWithParam<Generator> {};

// With files limited to 4,096 bytes, less than any of the voices, the limit's
// signal ends the generator part-way, or, with the signal ignored as on a
// full disk, the write fails there: the voice file of the earlier run stays,
// byte for byte, and the next run replaces it with the whole voice.
TEST_P(Generators, StoppedHalfwayLeaveTheVoiceFileTheyFound) {
  struct Stop {
    const char* name;
    const char* before;  // what the shell does first
    bool by_the_signal;
  };
  const Stop stops[] = {
      {"at the file size limit", "", true},
      // An ignored signal stays ignored in the programs the shell starts.
      {"by a write that fails", "trap '' XFSZ; ", false},
  };
  const Generator& g = GetParam();
  const std::string voice = clean_voice(g);
  ASSERT_GT(voice.size(), 4096u);
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    RunDir dir;
    g.add(dir);
    dir.write(voice_file, earlier_voice);
    // The shell waits for the generator, so that its word on a signal goes
    // with the generator's messages. Python would also cache the compiled
    // voice.py under the limit, cut short, and the next run would import
    // that: it caches nothing here.
    auto result = dir.run_line(std::string(stop.before) + "PYTHONDONTWRITEBYTECODE=1 prlimit --fsize=4096 ./" +
                               generator + "; exit $?");
    EXPECT_EQ(result.status, stop.by_the_signal ? g.status_at_the_limit : 1) << result.errors;
    if (!stop.by_the_signal && g.says_what_failed) {
      const std::string line = generator + ": cannot write " + voice_file + ": " + std::strerror(EFBIG) + "\n";
      EXPECT_EQ(result.errors.substr(result.errors.rfind('\n', result.errors.size() - 2) + 1), line);
    }
    EXPECT_TRUE(dir.read(voice_file) == earlier_voice) << "a cut voice file of " << dir.read(voice_file).size()
                                                       << " bytes";
    // A generator ended by the signal has no moment to remove its .part.
    if (result.status == 1 && !g.leaves_its_part) {
      EXPECT_FALSE(dir.exists(part_file));
    }

    result = dir.run(generator);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(dir.read(voice_file) == voice);
    EXPECT_FALSE(dir.exists(part_file));
  }
}

struct Planted {
  const char* name;
  std::string under;  // the voice file's name or its temporary one
  const char* kind;   // "symlink", "hard link", "folder link" or "fifo"
};

// A file outside the run directory, linked to under the voice file's name,
// is left as it was; a FIFO there is replaced, not waited on; and the voice
// file is a file of its own, whole.
TEST_P(Generators, ReplaceWhatIsPlantedUnderTheirNamesAndWriteNothingThrough) {
  const Planted cases[] = {
      {"a link to a file outside", voice_file, "symlink"},
      {"a hard link to a file outside", voice_file, "hard link"},
      {"a link to a folder outside", voice_file, "folder link"},
      {"a FIFO", voice_file, "fifo"},
      {"a link to a file outside, as the temporary file", part_file, "symlink"},
      {"a hard link to a file outside, as the temporary file", part_file, "hard link"},
      {"a FIFO as the temporary file", part_file, "fifo"},
  };
  const Generator& g = GetParam();
  const std::string voice = clean_voice(g);
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    g.add(dir);
    const std::string outside = dir.path_of("../outside");
    fs::create_directory(outside);
    dir.write("../outside/file.txt", "outside\n");
    const std::string planted = dir.path_of(c.under);
    const std::string kind = c.kind;
    if (kind == "symlink") fs::create_symlink(outside + "/file.txt", planted);
    if (kind == "hard link") fs::create_hard_link(outside + "/file.txt", planted);
    if (kind == "folder link") fs::create_directory_symlink(outside, planted);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
    }

    auto result = dir.run_line("timeout -k 2 10 ./" + generator);
    EXPECT_NE(result.status, 124) << "the generator waited on the FIFO";
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(read_file(outside + "/file.txt"), "outside\n") << "written through the link";
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    // Read only when it is a file, as a FIFO would hold the test.
    EXPECT_TRUE(is_regular(dir, voice_file) && dir.read(voice_file) == voice);
    EXPECT_FALSE(dir.exists(part_file));
  }
}

INSTANTIATE_TEST_SUITE_P(Ours, Generators, testing::ValuesIn(generators()),
                         [](const testing::TestParamInfo<Generator>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// voice.h killed outright at random moments while it writes a voice of ten
// minutes, some seventy blocks of 64 KiB: each time the voice file is the one
// it found or the new one, whole, never a mix or a part. The kit runs in a
// child process of its own, as in a generator.
TEST(VoiceKit, KilledAtAnyMomentLeavesTheLastVoiceFileOrTheNewOne) {
  voice::Voice v;
  v.tone(440, voice::samples_for(600), 8000);
  RunDir dir;
  const std::string path = dir.path_of(voice_file);
  auto write_in_child = [&] {
    pid_t child = fork();
    if (child == 0) _exit(voice::write_pairs(path, v.pairs()) ? 0 : 1);
    return child;
  };
  auto began = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(write_in_child(), &status, 0);
  auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
                     .count() * 6 / 5;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string voice = dir.read(voice_file);
  ASSERT_GT(voice.size(), 64u * 65536);

  const unsigned seed = testing_support::test_seed();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay_us(0, span_us);
  int mid_write = 0;
  for (int i = 0; i < 20 && !testing::Test::HasFailure(); ++i) {
    auto delay = std::chrono::microseconds(delay_us(random));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(i) + " after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(span_us));
    dir.write(voice_file, earlier_voice);
    fs::remove(dir.path_of(part_file));
    pid_t child = write_in_child();
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    waitpid(child, &status, 0);
    // A .part left says the kill came while the voice was being written.
    if (dir.exists(part_file)) ++mid_write;
    std::string left = dir.read(voice_file);
    EXPECT_TRUE(left == earlier_voice || left == voice) << "a voice file of " << left.size() << " bytes";
  }
  // The next write replaces whatever a kill left.
  waitpid(write_in_child(), &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(dir.read(voice_file) == voice);
  EXPECT_FALSE(dir.exists(part_file));
  EXPECT_GT(mid_write, 0) << "no kill came while the voice was being written";
}

}  // namespace

namespace {

// A random test's seed is the one ORVEK_TEST_SEED gives, so that a failing
// run can be repeated.
TEST(TestSeed, IsTheOneGivenToRepeatARun) {
  ::setenv("ORVEK_TEST_SEED", "4242", 1);
  EXPECT_EQ(testing_support::test_seed(), 4242u);
  ::unsetenv("ORVEK_TEST_SEED");
}

}  // namespace
