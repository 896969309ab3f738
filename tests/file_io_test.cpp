// Files read and written with the temporary-file protocol: why one cannot be
// opened, and a replaced file that changes only once its replacement is
// complete, written in whole blocks.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "effects/file_io.h"
#include "tests/support/run_dir.h"

namespace {

using testing_support::RunDir;

TEST(Reader, ReportsWhyAFileCannotBeOpenedOrRead) {
  RunDir dir;
  pipeline::Reader reader;
  auto failure = reader.open(dir.path_of("absent.kvl").c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "cannot open " + dir.path_of("absent.kvl") + ": No such file or directory");
  std::filesystem::create_directory(dir.path_of("folder"));
  failure = reader.open(dir.path_of("folder").c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, dir.path_of("folder") + " is not a regular file");
  // A FIFO is refused at once, never waited on.
  ASSERT_EQ(mkfifo(dir.path_of("fifo").c_str(), 0600), 0);
  failure = reader.open(dir.path_of("fifo").c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, dir.path_of("fifo") + " is not a regular file");
}

TEST(Writer, ReplacesAFileOnlyWhenItIsComplete) {
  RunDir dir;
  dir.write("list.txt", "old");
  pipeline::Writer writer(16);
  ASSERT_FALSE(writer.create_replacing(dir.path_of("list.txt").c_str()));
  writer.write("new content, more than a block", 30);
  EXPECT_EQ(dir.read("list.txt"), "old");
  EXPECT_TRUE(dir.exists("list.txt.part"));
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(dir.read("list.txt"), "new content, more than a block");
  EXPECT_FALSE(dir.exists("list.txt.part"));

  // A stale temporary file is replaced, never written through: a link to a
  // file elsewhere leaves that file as it was.
  dir.write("elsewhere", "keep");
  std::filesystem::create_symlink(dir.path_of("elsewhere"), dir.path_of("list.txt.part"));
  ASSERT_FALSE(writer.create_replacing(dir.path_of("list.txt").c_str()));
  writer.write("third", 5);
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(dir.read("list.txt"), "third");
  EXPECT_EQ(dir.read("elsewhere"), "keep");
  std::filesystem::create_directory(dir.path_of("list.txt.part"));
  auto failure = writer.create_replacing(dir.path_of("list.txt").c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "cannot remove the stale " + dir.path_of("list.txt.part") + ": Is a directory");
  std::filesystem::remove(dir.path_of("list.txt.part"));

  // A failed write leaves the old file and no temporary one.
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  small.rlim_cur = 8;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_FALSE(writer.create_replacing(dir.path_of("list.txt").c_str()));
  writer.write("lost beyond the limit, more than a block", 40);
  failure = writer.close();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "cannot write " + dir.path_of("list.txt") + ": File too large");
  EXPECT_EQ(dir.read("list.txt"), "third");
  EXPECT_FALSE(dir.exists("list.txt.part"));
}

// The kernel is handed whole blocks; only close() writes a part block, and
// no byte is lost however the writes and the puts meet the block ends.
TEST(Writer, WritesWholeBlocks) {
  RunDir dir;
  std::string expected;
  pipeline::Writer writer(16);
  ASSERT_FALSE(writer.create(dir.path_of("out.wav").c_str()));
  for (std::size_t piece : {1u, 3u, 9u, 40u, 2u, 15u, 64u, 7u}) {
    std::string bytes(piece, static_cast<char>('a' + piece % 26));
    if (piece % 2) {
      writer.write(bytes.data(), piece);
    } else {
      for (char c : bytes) writer.put(c);
    }
    expected += bytes;
    auto size = std::filesystem::file_size(dir.path_of("out.wav"));
    EXPECT_EQ(size % 16, 0u) << size << " bytes written after " << expected.size();
    EXPECT_LT(expected.size() - size, 16u + pipeline::Writer::max_room);
  }
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(dir.read("out.wav"), expected);
}

}  // namespace
