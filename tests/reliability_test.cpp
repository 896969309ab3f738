// What a run promises however it ends and whoever shares its directory: the
// processes of a run end with it, one lock holds for every user, a list
// changed under the combiner is found, and the piece survives a power cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rules/names.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::header_of;
using testing_support::RunDir;
using testing_support::RunResult;

// The mark every process of a run in `dir` carries in its environment: the
// run directory's device and inode.
std::string run_mark_of(const RunDir& dir) {
  struct stat here {};
  if (::stat(dir.path().c_str(), &here) != 0) throw std::runtime_error("cannot stat " + dir.path());
  return std::to_string(here.st_dev) + ":" + std::to_string(here.st_ino);
}

const rules::Set one_voice{"e", 1};

bool wait_until(const RunDir& dir, const std::string& name, int tenths = 100) {
  for (int i = 0; i < tenths * 10 && !dir.exists(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return dir.exists(name);
}

// Whether `pid` runs: a process killed whose parent does not reap it stays
// a zombie, which kill(pid, 0) still finds.
bool alive(pid_t pid) {
  const std::string stat = testing_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  return ::kill(pid, 0) == 0 && stat.find(") Z") == std::string::npos && stat.find(") X") == std::string::npos;
}

int line_count(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The first run's generator leaves a child that double-forks into a session
// of its own, ignores every signal it can, closes its descriptors and goes on
// appending to the voice file; the driver is killed outright meanwhile. The
// next run must neither take those samples nor let the child write on.
TEST(RunEnds, AKilledDriversLeftoversNeverReachTheNextRun) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  const std::string voice = "32768 1\\n40000 10\\n";
  dir.write_script("ezent1de1",
                   "printf '" + voice + "' > ezent1de1.kvl\n"
                   "[ -e second ] && exit 0\n"
                   "(setsid sh -c 'trap \"\" HUP INT QUIT TERM USR1 USR2 ALRM PIPE CHLD; echo $$ > child.pid; "
                   "exec </dev/null >/dev/null 2>&1; "
                   "while :; do echo \"40000 1\" >> ezent1de1.kvl; sleep 0.01; done' &)\n"
                   "sleep 1; touch started; sleep 30\n");
  pid_t driver = dir.start("ezent1gimra");
  ASSERT_TRUE(wait_until(dir, "started"));
  ::kill(driver, SIGKILL);
  dir.wait_for(driver);
  ASSERT_TRUE(wait_until(dir, "child.pid"));
  const pid_t child = std::atoi(dir.read("child.pid").c_str());

  dir.write("second", "");
  RunResult second = dir.run("ezent1gimra");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool child_lives = alive(child);
  const bool rewritten = dir.exists("ezent1de1.kvl");
  if (child_lives) ::kill(child, SIGKILL);

  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_FALSE(child_lives) << "the killed run's child goes on";
  EXPECT_FALSE(rewritten) << "something wrote the voice file after the run";
  RunDir alone;
  alone.add_set_programs(one_voice);
  testing_support::add_voice_generator(alone, "ezent1de1", voice);
  ASSERT_EQ(alone.run("ezent1gimra").status, 0);
  EXPECT_EQ(dir.read("orvek.wav"), alone.read("orvek.wav")) << "the piece holds samples of the killed run";
}

// The processes a driver was started by are never an earlier run's, though
// they carry the directory's mark (its device and inode): a shell that runs
// the driver, and the shell above that one, go on after it.
TEST(RunEnds, TheProcessesADriverWasStartedByAreNeverLeftovers) {
  struct Case {
    const char* name;
    const char* line;
    const char* said;
  };
  const Case cases[] = {
      {"its parent", "sh -c './ezent1gimra; echo parent'", "parent\n"},
      {"its parent's parent", "sh -c 'sh -c \"./ezent1gimra; echo parent\"; echo grandparent'",
       "parent\ngrandparent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_set_programs(one_voice);
    testing_support::add_voice_generator(dir, "ezent1de1", "32768 1\\n40000 10\\n");
    const std::string mark = run_mark_of(dir);
    RunResult result = dir.run_line("ORVEK_RUN_DIRECTORY=" + mark + " " + c.line);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, c.said);
    EXPECT_TRUE(dir.exists("orvek.wav"));
  }
}

// The desktop's player that the opener starts is the user's: the next run
// leaves it playing.
TEST(RunEnds, TheOpenersPlayerOutlivesTheNextRun) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  testing_support::add_voice_generator(dir, "ezent1de1", "32768 1\\n40000 10\\n");
  std::ofstream(dir.opener_path()) << "#!/bin/sh\n(sleep 30 </dev/null >/dev/null 2>&1 & echo $! > player.pid)\n";
  ASSERT_EQ(dir.run("ezent1gimra").status, 0);
  const pid_t player = std::atoi(dir.read("player.pid").c_str());
  ASSERT_GT(player, 0);
  fs::remove(dir.path_of("player.pid"));
  EXPECT_EQ(dir.run("ezent1gimra").status, 0);
  EXPECT_TRUE(alive(player)) << "the next run ended the player";
  ::kill(player, SIGKILL);
  if (dir.exists("player.pid")) ::kill(std::atoi(dir.read("player.pid").c_str()), SIGKILL);
}

// A generator's leftover that waits on a chain of children, deeper than the
// programs that run the generator: ending each hands the next to the run,
// which ends that one too.
TEST(RunEnds, NothingALeftoverStartedOutlivesTheRun) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  dir.write_script("ezent1de1",
                   "printf '32768 1\\n40000 10\\n' > ezent1de1.kvl\n"
                   "( ( (sh -c 'echo $$ > inner.pid; exec sleep 1000'; :); :); :) </dev/null >/dev/null 2>&1 &\n"
                   "while [ ! -s inner.pid ]; do sleep 0.01; done\n");
  RunResult result = dir.run("ezent1gimra");
  const pid_t inner = std::atoi(dir.read("inner.pid").c_str());
  ASSERT_GT(inner, 0);
  const bool lives = alive(inner);
  if (lives) ::kill(inner, SIGKILL);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_FALSE(lives) << "the leftover's child outlives the run";
}

// Two users made for the test, removed after.
class TwoUsers {
 public:
  TwoUsers() {
    const std::string tag = std::to_string(::getpid() % 100000);
    for (const char* who : {"a", "b"}) {
      std::string name = "orvek" + std::string(who) + tag;
      if (std::system(("useradd --no-create-home --system --shell /bin/sh " + name + " 2>/dev/null").c_str()) != 0) {
        return;
      }
      names_.push_back(name);
    }
  }
  ~TwoUsers() {
    for (const auto& name : names_) std::system(("userdel " + name + " 2>/dev/null").c_str());
  }
  bool made() const { return names_.size() == 2; }
  const std::string& name(int i) const { return names_[i]; }
  uid_t uid(int i) const { return ::getpwnam(names_[i].c_str())->pw_uid; }
  // A shell line that runs `program` in the working directory as user i.
  std::string as(int i, const std::string& program) const {
    const passwd* user = ::getpwnam(names_[i].c_str());
    return "setpriv --reuid=" + std::to_string(user->pw_uid) + " --regid=" + std::to_string(user->pw_gid) +
           " --clear-groups -- " + program;
  }

 private:
  std::vector<std::string> names_;
};

// A directory both users may write, with a generator that says who ran it and
// waits for the test's word to finish.
void lay_out_shared(const RunDir& dir) {
  dir.add_set_programs(one_voice);
  dir.write_script("ezent1de1",
                   "id -u >> ran-by\n"
                   "touch started\n"
                   "i=0; while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "printf '32768 1\\n40000 10\\n' > ezent1de1.kvl\n");
  fs::permissions(fs::path(dir.path()).parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
  fs::permissions(dir.path(), fs::perms::all);
}

TEST(OneLock, AnotherUsersRunOrLockIsARefusalWhateverItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "two users of one directory need root to be made";
  TwoUsers users;
  if (!users.made()) GTEST_SKIP() << "useradd could not make the test's users";
  const std::string a_uid = std::to_string(users.uid(0));
  for (fs::perms mode : {fs::perms(0600), fs::perms(0644), fs::perms(0444)}) {
    SCOPED_TRACE("orvek.lock of mode " + std::to_string(static_cast<int>(mode)));
    {
      SCOPED_TRACE("a live run of the other user");
      RunDir dir;
      lay_out_shared(dir);
      dir.write_script("as-a", "exec " + users.as(0, "./ezent1gimra"));
      pid_t first = dir.start("as-a");
      ASSERT_TRUE(wait_until(dir, "started"));
      fs::permissions(dir.path_of("orvek.lock"), mode);
      RunResult second = dir.run_line(users.as(1, "./ezent1gimra"));
      dir.write("go", "");
      RunResult first_result = dir.wait_for(first);
      EXPECT_EQ(second.status, 1);
      EXPECT_EQ(line_count(second.errors), 1) << second.errors;
      EXPECT_THAT(second.errors, HasSubstr("ezent1gimra: "));
      if (mode == fs::perms(0600)) {
        EXPECT_THAT(second.errors, HasSubstr("cannot be known"));
      } else {
        EXPECT_THAT(second.errors, HasSubstr("a run is going on in this directory: ezent1gimra (process " +
                                             std::to_string(first) + ")"));
      }
      EXPECT_EQ(dir.read("ran-by"), a_uid + "\n") << "the second user's run ran a generator";
      EXPECT_EQ(first_result.status, 0) << first_result.errors;
    }
    {
      SCOPED_TRACE("a lock the other user's killed run left");
      RunDir dir;
      lay_out_shared(dir);
      dir.write("go", "");
      dir.write("orvek.lock", "");
      ASSERT_EQ(::chown(dir.path_of("orvek.lock").c_str(), users.uid(0), static_cast<gid_t>(-1)), 0);
      fs::permissions(dir.path_of("orvek.lock"), mode);
      RunResult second = dir.run_line(users.as(1, "./ezent1gimra"));
      EXPECT_EQ(second.status, 1);
      EXPECT_EQ(line_count(second.errors), 1) << second.errors;
      EXPECT_THAT(second.errors, HasSubstr("ezent1gimra: orvek.lock is " + users.name(0) + "'s"));
      EXPECT_THAT(second.errors, HasSubstr(mode == fs::perms(0600) ? "cannot be known" : "rm orvek.lock"));
      EXPECT_FALSE(dir.exists("ran-by")) << "a run went on without the lock";
      EXPECT_FALSE(dir.exists("orvek.wav"));
    }
  }
}

// The line for another user's lock left by a killed run, as the manual gives it.
TEST(OneLock, AnotherUsersLeftLockIsNamedAsTheManualSays) {
  if (::geteuid() != 0) GTEST_SKIP() << "two users of one directory need root to be made";
  TwoUsers users;
  if (!users.made()) GTEST_SKIP() << "useradd could not make the test's users";
  RunDir dir;
  lay_out_shared(dir);
  dir.write("go", "");
  dir.write("orvek.lock", "");
  ASSERT_EQ(::chown(dir.path_of("orvek.lock").c_str(), users.uid(0), static_cast<gid_t>(-1)), 0);
  fs::permissions(dir.path_of("orvek.lock"), fs::perms(0644));
  RunResult second = dir.run_line(users.as(1, "./ezent1gimra"));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.errors, "ezent1gimra: orvek.lock is " + users.name(0) +
                               "'s, left by a run that has ended, and this user cannot lock it: remove it (rm "
                               "orvek.lock) and run again\n");
}

// Only a process of the user's own can be left over from its runs: root's
// run leaves another user's process that carries the directory's mark alone.
TEST(RunEnds, AnotherUsersProcessIsNoLeftoverOfRootsRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root to be started";
  TwoUsers users;
  if (!users.made()) GTEST_SKIP() << "useradd could not make the test's users";
  RunDir dir;
  dir.add_set_programs(one_voice);
  testing_support::add_voice_generator(dir, "ezent1de1", "32768 1\\n40000 10\\n");
  const std::string mark = run_mark_of(dir);
  dir.write_script("as-a", "export ORVEK_RUN_DIRECTORY=" + mark + "\nexec " + users.as(0, "sleep 30"));
  const pid_t other = dir.start("as-a");
  // The mark is the other user's once setpriv has become sleep.
  const std::string comm = "/proc/" + std::to_string(other) + "/comm";
  for (int i = 0; i < 1000 && testing_support::read_file(comm) != "sleep\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(testing_support::read_file(comm), "sleep\n");
  RunResult result = dir.run("ezent1gimra");
  const bool lives = alive(other);
  ::kill(other, SIGKILL);
  dir.wait_for(other);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(lives) << "root's run ended another user's process";
}

// Whatever the umask, any user of the directory may read who holds it.
TEST(OneLock, TheLockFileOfARunIsReadableByAll) {
  RunDir dir;
  dir.add_set_programs(one_voice);
  dir.write_script("ezent1de1",
                   "touch started\n"
                   "i=0; while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "printf '32768 1\\n40000 10\\n' > ezent1de1.kvl\n");
  dir.write_script("closed", "umask 077\nexec ./ezent1gimra\n");
  pid_t run = dir.start("closed");
  ASSERT_TRUE(wait_until(dir, "started"));
  struct stat status {};
  const bool there = ::stat(dir.path_of("orvek.lock").c_str(), &status) == 0;
  dir.write("go", "");
  RunResult result = dir.wait_for(run);
  ASSERT_TRUE(there);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(result.status, 0) << result.errors;
}

// A lock whose holder the kernel does not tell (one taken on the open file,
// not by a process) still refuses the run; the refusal names no process.
TEST(OneLock, ALockOfNoKnownHolderIsARefusalOfAnotherProgram) {
  RunDir dir;
  dir.add_program("lit");
  dir.write("calculzent1.txt", "32768 \n");
  dir.write("calculzent2.txt", "32768 \n");
  const int fd = ::open(dir.path_of("orvek.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  auto result = dir.run("lit");
  ::close(fd);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "lit: a run is going on in this directory: another program; wait for it to end, or run elsewhere\n");
  EXPECT_FALSE(dir.exists("orvek.wav"));
}

// A list rewritten in place, its length kept, while the combiner sums it:
// the combiner stops it at voice 1's length, short of its end.
TEST(ListChanged, AListRewrittenBeyondWhereTheCombinerStopsIsFound) {
  RunDir dir;
  const rules::Set set{"", 3};
  dir.add_set_programs(set);
  const int samples = 2'000'000;
  std::string records;
  records.reserve(samples * 3 + 3000);
  for (int i = 0; i < samples; ++i) records += "0 \n";
  dir.write("calculzent1de3.txt", records);
  for (int i = 0; i < 1000; ++i) records += "0 \n";
  dir.write("calculzent2de3.txt", records);
  dir.write("calculzent3de3.txt", records);
  dir.write("orvek.wav.start", header_of(samples));

  std::atomic<bool> done{false};
  std::thread rewriter([&] {
    const std::string list = dir.path_of("calculzent3de3.txt");
    int fd = ::open(list.c_str(), O_WRONLY);
    struct stat status {};
    ::fstat(fd, &status);
    // The same bytes, and each time a new time of change: a rewrite in place.
    for (long n = 1; !done; ++n) {
      ::pwrite(fd, "0 \n", 3, status.st_size - 3);
      timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + n, 0}};
      ::futimens(fd, times);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(fd);
  });
  RunResult result = dir.run("vostrel3");
  done = true;
  rewriter.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr("vostrel3: calculzent3de3.txt changed while it was read"));
  EXPECT_FALSE(dir.exists("orvek.wav"));
  EXPECT_TRUE(dir.exists("calculzent3de3.txt"));
}

// The piece is synced before it takes its name, and its folder after: what
// a power cut keeps is then the last piece or the new one, whole.
TEST(Durability, ThePieceIsSyncedBeforeItsRenameAndItsFolderAfter) {
  RunDir dir;
  if (dir.run_line("strace -o /dev/null true").status != 0) GTEST_SKIP() << "strace cannot trace here";
  const rules::Set set{"", 3};
  dir.add_set_programs(set);
  for (int k = 1; k <= 3; ++k) dir.write(std::string(set.sample_list(k).view()), testing_support::list_of({1, 2, 3}));
  dir.write("orvek.wav.start", header_of(3));
  RunResult result =
      // A sanitizer's leak check cannot run under ptrace.
      dir.run_line("ASAN_OPTIONS=detect_leaks=0 strace -f -y -e trace=fsync,fdatasync,rename,renameat,renameat2 "
                   "-o ../trace ./vostrel3");
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string folder = fs::canonical(dir.path()).string();
  std::istringstream trace(testing_support::read_file(folder + "/../trace"));
  int part_synced = -1, renamed = -1, folder_synced = -1;
  int at = 0;
  for (std::string line; std::getline(trace, line); ++at) {
    const bool sync = line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos;
    if (sync && line.find("/orvek.wav.part>)") != std::string::npos && renamed < 0) part_synced = at;
    if (line.find("rename") != std::string::npos && line.find("\"orvek.wav.part\"") != std::string::npos) renamed = at;
    if (sync && line.find("<" + folder + ">)") != std::string::npos && renamed >= 0) folder_synced = at;
  }
  EXPECT_GE(part_synced, 0) << "orvek.wav.part is never synced";
  EXPECT_GT(renamed, part_synced);
  EXPECT_GT(folder_synced, renamed) << "the folder is not synced after the rename";
}

}  // namespace

namespace {

// Every message is ours and has its reason.

// A generator's name that is a link to nothing is called one.
TEST(Messages, ADanglingLinkAsAGeneratorIsCalledOne) {
  RunDir dir;
  const rules::Set set{"", 3};
  dir.add_set_programs(set);
  testing_support::add_voice_generator(dir, "zent1de3", "32768 1\\n40000 9\\n");
  testing_support::add_voice_generator(dir, "zent3de3", "32768 1\\n40000 9\\n");
  fs::create_symlink("my-voice.sh", dir.path_of("zent2de3"));
  RunResult result = dir.run("zent3gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr("tolvarZent3: zent2de3 is a link to my-voice.sh, which is not there: point "
                                       "it at the generator (ln -sf FILE zent2de3) or put one in its place\n"));
  EXPECT_THAT(result.errors, Not(HasSubstr("there is no zent2de3")));
}

// A limit on open files that the combiner meets at several lists is said
// once, with what to do.
TEST(Messages, ALimitOnOpenFilesIsSaidOnce) {
  RunDir dir;
  const rules::Set set{"", 10};
  dir.add_set_programs(set);
  for (int k = 1; k <= 10; ++k) dir.write(std::string(set.sample_list(k).view()), testing_support::list_of({1, 2}));
  dir.write("orvek.wav.start", header_of(2));
  RunResult result = dir.run_line("ulimit -n 9; exec ./vostrel10");
  EXPECT_EQ(result.status, 1);
  const auto& errors = result.errors;
  std::size_t said = 0;
  for (std::size_t at = errors.find("Too many open files"); at != std::string::npos;
       at = errors.find("Too many open files", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << errors;
  EXPECT_THAT(errors, HasSubstr("vostrel10: the combiner reads all 10 lists at once, and cannot open "));
  EXPECT_THAT(errors, HasSubstr(" (raise the limit: ulimit -n): Too many open files\n"));
  EXPECT_FALSE(dir.exists("orvek.wav"));
}

// One list over the limit is named, two are named both, more are counted.
// How many descriptors the combiner holds before its lists is not this
// test's to say: the highest limit that fails at a list is found first.
TEST(Messages, TheListsBeyondALimitOnOpenFilesAreNamed) {
  const rules::Set set{"", 10};
  auto run_under = [&](int limit) {
    RunDir dir;
    dir.add_set_programs(set);
    for (int k = 1; k <= 10; ++k) dir.write(std::string(set.sample_list(k).view()), testing_support::list_of({1, 2}));
    dir.write("orvek.wav.start", header_of(2));
    return dir.run_line("ulimit -n " + std::to_string(limit) + "; exec ./vostrel10");
  };
  int highest = 30;
  while (highest > 4 && run_under(highest).errors.find("lists at once") == std::string::npos) --highest;
  const std::string cases[] = {
      "cannot open calculzent10de10.txt (raise",
      "cannot open calculzent9de10.txt and calculzent10de10.txt (raise",
      "cannot open calculzent8de10.txt and 2 more lists (raise",
  };
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(cases[k]);
    RunResult result = run_under(highest - k);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "vostrel10: the combiner reads all 10 lists at once, and " + cases[k] +
                                 " the limit: ulimit -n): Too many open files\n"
                                 "vostrel10: orvek.wav is left as it was; the voice files and sample lists are kept\n");
  }
}

// A lay-out whose folder cannot be written says so in its own words; no
// line of mktemp's reaches the user.
TEST(Messages, ALayOutThatCannotWriteItsFolderSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder root cannot write needs another user to try it";
  if (std::system("sh '" ORVEK_SOURCE_DIR "/tests/support/open-to-others' '" ORVEK_SOURCE_DIR "/scripts'") != 0 ||
      std::system("sh '" ORVEK_SOURCE_DIR "/tests/support/open-to-others' '" ORVEK_PROGRAM_DIR "'") != 0) {
    GTEST_SKIP() << "the source tree or the build is in a folder closed to other users";
  }
  RunDir dir;
  fs::create_directory(dir.path_of("tunes"));
  fs::permissions(fs::path(dir.path()).parent_path(), fs::perms(0755));
  fs::permissions(dir.path(), fs::perms(0755));
  RunResult result = dir.run_line("setpriv --reuid=65534 --regid=65534 --clear-groups -- '" ORVEK_SOURCE_DIR
                                  "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR "' 3 tunes");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "lay-out: cannot make a folder in tunes to lay the programs out from: Permission denied\n");
  EXPECT_TRUE(fs::is_empty(dir.path_of("tunes")));
}

}  // namespace
