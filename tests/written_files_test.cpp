// Which files of a directory a step wrote: the header builder names those a
// voice generator wrote in place of its own. Each way of telling (the watch,
// and the looks where no watch can be had) must name the same files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "effects/written_files.h"
#include "tests/support/run_dir.h"

namespace {

using effects::WrittenFiles;
using testing_support::RunDir;

void put(const char* name, const char* text) {
  FILE* file = std::fopen(name, "w");
  ASSERT_NE(file, nullptr);
  std::fputs(text, file);
  std::fclose(file);
}

// A file's bytes changed through a mapping alone: no write() at all.
void write_mapped(const char* name) {
  int fd = ::open(name, O_RDWR);
  ASSERT_GE(fd, 0);
  void* bytes = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(bytes, MAP_FAILED);
  static_cast<char*>(bytes)[0] = '4';
  ::munmap(bytes, 8);
  ::close(fd);
}

struct Case {
  const char* what;
  std::function<void()> step;
  std::vector<std::string> written;
};

class WrittenFilesTest : public testing::TestWithParam<WrittenFiles::Way> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    // Files that stood before every step, written just before it starts.
    put("old.kvl", "32768 1\n");
    put("other.kvl", "32768 1\n");
    put("notes.txt", "a\n");
  }
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }
  RunDir dir_;
};

TEST_P(WrittenFilesTest, NamesTheFilesOfTheEndingAStepWrote) {
  const Case cases[] = {
      {"nothing written", [] {}, {}},
      {"a new file", [] { put("zent1de3.kvl", "32768 1\n"); }, {"zent1de3.kvl"}},
      {"a file written over", [] { put("old.kvl", "32768 2\n"); }, {"old.kvl"}},
      {"a file put in place by a rename",
       [] {
         put("new.tmp", "32768 1\n");
         ASSERT_EQ(std::rename("new.tmp", "old.kvl"), 0);
       },
       {"old.kvl"}},
      {"a file written through a mapping", [] { write_mapped("old.kvl"); }, {"old.kvl"}},
      {"a file written and its times set back",
       [] {
         put("old.kvl", "32768 3\n");
         const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, "old.kvl", long_ago, 0), 0);
       },
       {"old.kvl"}},
      {"a file's mode changed", [] { ASSERT_EQ(::chmod("old.kvl", 0600), 0); }, {"old.kvl"}},
      {"a file of another ending", [] { put("notes.txt", "b\n"); }, {}},
      {"a file made and removed", [] { put("gone.kvl", "1\n"), std::remove("gone.kvl"); }, {}},
      {"a file called just by the ending", [] { put(".kvl", "1\n"); }, {}},
      {"two files, named in order",
       [] {
         put("zz.kvl", "1\n");
         put("other.kvl", "2\n");
       },
       {"other.kvl", "zz.kvl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WrittenFiles written(".kvl", GetParam());
    ASSERT_EQ(written.way(), GetParam());
    // An earlier step's writes, just before this one begins.
    put("old.kvl", "32768 1\n");
    put("other.kvl", "32768 1\n");
    std::remove("zent1de3.kvl");
    std::remove("zz.kvl");
    std::remove(".kvl");
    written.begin();
    // The looks tell a write by a file's time of change, which moves in
    // the kernel's ticks of a few milliseconds.
    if (GetParam() == WrittenFiles::Way::looks) ::usleep(20000);
    c.step();
    EXPECT_EQ(written.since_begin(), c.written);
  }
}

// One watch serves a run's steps one after another: each is told only its
// own.
TEST_P(WrittenFilesTest, TellsEachStepItsOwnFiles) {
  WrittenFiles written(".kvl", GetParam());
  written.begin();
  put("zent1de3.kvl", "1\n");
  EXPECT_EQ(written.since_begin(), std::vector<std::string>{"zent1de3.kvl"});
  // A step whose files are not asked for; the next begins after it.
  written.begin();
  put("zent2de3.kvl", "1\n");
  written.begin();
  put("zent3de3.kvl", "1\n");
  EXPECT_EQ(written.since_begin(), std::vector<std::string>{"zent3de3.kvl"});
}

// A step that changes more files than the kernel queues news of still has
// its files named, by their times of change.
TEST(WrittenFiles, NamesTheFilesWhenTheWatchRunsOver) {
  RunDir dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  int queued = 16384;
  if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(limit, "%d", &queued) != 1) queued = 16384;
    std::fclose(limit);
  }
  ASSERT_LT(queued, 200000) << "too many files to make";
  put("old.kvl", "1\n");
  ::usleep(20000);
  WrittenFiles written(".kvl", WrittenFiles::Way::watch);
  written.begin();
  for (int i = 0; i <= queued; ++i) {
    int fd = ::open(("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  put("zent1de3.kvl", "1\n");
  EXPECT_EQ(written.since_begin(), std::vector<std::string>{"zent1de3.kvl"});
  ASSERT_EQ(::chdir("/"), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, WrittenFilesTest, testing::Values(WrittenFiles::Way::watch, WrittenFiles::Way::looks),
                         [](const auto& info) { return info.param == WrittenFiles::Way::watch ? "watch" : "looks"; });

}  // namespace
