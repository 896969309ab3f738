// Files read and written with the temporary-file protocol: why one cannot be
// opened, the numbers read from one in blocks of any size, a replaced file
// that changes only once its replacement is complete, written in whole
// blocks, and a stop signal that takes the temporary files with it.
#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "effects/disk.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "effects/process.h"
#include "effects/step.h"
#include "effects/whole_file.h"
#include "rules/text_numbers.h"
#include "tests/support/block_sizes.h"
#include "tests/support/run_dir.h"

namespace {

using rules::Scan;
using testing_support::block_sizes;
using testing_support::RunDir;

TEST(Reader, ReportsWhyAFileCannotBeOpenedOrRead) {
  RunDir dir;
  effects::Reader reader;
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

// A file that opens but cannot be read fails at its opening, before anything
// is done with it: a process's memory at address 0, never mapped, is one.
TEST(Reader, AFileThatOpensButCannotBeReadFailsAtItsOpening) {
  effects::Reader reader;
  auto failure = reader.open("/proc/self/mem");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "cannot read /proc/self/mem: Input/output error");
}

struct Scanned {
  std::vector<std::int32_t> numbers;
  Scan last;
  std::string failure;
};

// Scans every number of `text` read from memory in blocks of `block_size`.
Scanned scan_all(const std::string& text, std::size_t block_size) {
  effects::Reader reader(block_size);
  reader.open_memory("numbers.txt", text);
  Scanned result;
  std::int32_t value;
  while ((result.last = rules::next_number(reader, value)) == Scan::number) result.numbers.push_back(value);
  if (result.last != Scan::end) result.failure = reader.failure().text;
  return result;
}

struct ScanCase {
  std::string text;
  std::vector<std::int32_t> numbers;
  const char* failure;  // empty when the text ends cleanly
};

TEST(Reader, ScansNumbersTheWayPercentDDoesInBlocksOfAnySize) {
  const ScanCase cases[] = {
      {"", {}, ""},
      {"  \t\r\n\v\f ", {}, ""},
      {"1 2\n3", {1, 2, 3}, ""},
      {"12-34", {12, -34}, ""},
      {"+5 -0 007", {5, 0, 7}, ""},
      {"32768\t1\r\n40000 2\r\n", {32768, 1, 40000, 2}, ""},
      {"1234567 12345678 123456789 00000000000000000042", {1234567, 12345678, 123456789, 42}, ""},
      {"2147483647 -2147483648", {2147483647, -2147483647 - 1}, ""},
      {"1 2147483648", {1}, "numbers.txt:1: not a number: \"2147483648\""},
      {"-2147483649", {}, "numbers.txt:1: not a number: \"-2147483649\""},
      {"1000000000000", {}, "numbers.txt:1: not a number: \"1000000000000\""},
      {"1\n2\n\n  abc def", {1, 2}, "numbers.txt:4: not a number: \"abc\""},
      {"5 - 6", {5}, "numbers.txt:1: not a number: \"-\""},
      {"5 -", {5}, "numbers.txt:1: not a number: \"-\""},
      {"+-5", {}, "numbers.txt:1: not a number: \"+-5\""},
      // A bad token is quoted from its first character, digits before the
      // bad byte included.
      {"7 4x", {7, 4}, "numbers.txt:1: not a number: \"4x\""},
      {"1\n0x10", {1, 0}, "numbers.txt:2: not a number: \"0x10\""},
      {"40000.5 1", {40000}, "numbers.txt:1: not a number: \"40000.5\"; the numbers are whole, without a decimal point"},
      {"-12e3", {-12}, "numbers.txt:1: not a number: \"-12e3\""},
      // The hint is for a token quoted whole: 20 characters are, 21 are cut.
      {"1.000000000000000000", {1},
       "numbers.txt:1: not a number: \"1.000000000000000000\"; the numbers are whole, without a decimal point"},
      {"1.0000000000000000000", {1}, "numbers.txt:1: not a number: \"1.000000000000000000...\""},
      {"9 abcdefghijklmnopqrstuvwxyz", {9}, "numbers.txt:1: not a number: \"abcdefghijklmnopqrst...\""},
      {"9 abcdefghijklmnopqrst", {9}, "numbers.txt:1: not a number: \"abcdefghijklmnopqrst\""},
      {"\"q\\", {}, "numbers.txt:1: not a number: \"\\\"q\\\\\""},
      {std::string("1\n\x00\xff\x7f", 5), {1}, "numbers.txt:2: not a number: \"\\x00\\xff\\x7f\""},
  };
  for (std::size_t block_size : block_sizes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + " in blocks of " + std::to_string(block_size));
      Scanned scanned = scan_all(c.text, block_size);
      EXPECT_EQ(scanned.numbers, c.numbers);
      EXPECT_EQ(scanned.failure, c.failure);
    }
  }
}

// Every byte that is not a digit, at every place in a number, ends the number
// there; the bytes just past '9' (':' … '?') and just before '0' share most
// bits with digits and are the ones a word-at-a-time check gets wrong.
TEST(Reader, TakesOnlyTheTenDigitsAsDigits) {
  for (int c = 0; c < 256; ++c) {
    // Signs start numbers of their own; the table above has them.
    if (rules::is_digit(static_cast<char>(c)) || rules::is_blank(static_cast<char>(c)) || c == '-' ||
        c == '+') {
      continue;
    }
    for (std::size_t at = 0; at < 8; ++at) {
      std::string number = "12345678";
      number[at] = static_cast<char>(c);
      std::string text = "1 " + number + " 2 3 4 5 6 7 8 9";
      SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at);
      Scanned scanned = scan_all(text, effects::default_block_size);
      std::vector<std::int32_t> expected{1};
      if (at > 0) expected.push_back(std::stoi(number.substr(0, at)));
      EXPECT_EQ(scanned.numbers, expected);
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        // A number with a point in it reads as a float, which is told.
        const std::string whole = c == '.' ? "; the numbers are whole, without a decimal point" : "";
        EXPECT_EQ(scanned.failure, "numbers.txt:1: not a number: \"" + number + "\"" + whole);
      } else {
        EXPECT_NE(scanned.failure, "");
      }
    }
  }
}

// Numbers of every width, with runs of white space, against a plain reading,
// in blocks of every size: a fast path that looks past a block's end sees
// the stale bytes of the block before.
TEST(Reader, ScansAcrossBlockBoundaries) {
  std::mt19937 random(7);
  std::vector<std::int32_t> expected;
  std::string text;
  const char* blanks[] = {" ", "\n", "\r\n", "\t", "   ", " \n"};
  while (text.size() < 4000) {
    std::int32_t value;
    switch (random() % 4) {
      case 0: value = static_cast<std::int32_t>(random()); break;
      case 1: value = -static_cast<std::int32_t>(random() % 100000); break;
      case 2: value = static_cast<std::int32_t>(random() % 10); break;
      default: value = static_cast<std::int32_t>(random() % 70000); break;
    }
    expected.push_back(value);
    if (random() % 8 == 0 && value >= 0) text += random() % 2 ? "+" : "000";
    text += std::to_string(value);
    text += blanks[random() % 6];
    if (random() % 500 == 0) text += std::string(40, ' ');
  }
  for (std::size_t block_size : block_sizes) {
    for (std::size_t cut : {text.size(), text.size() - 1, text.size() - 2, text.size() - 5}) {
      SCOPED_TRACE(testing::Message() << "blocks of " << block_size << ", " << cut << " bytes");
      // The last number cut short is still a number.
      std::string head = text.substr(0, cut);
      Scanned scanned = scan_all(head, block_size);
      Scanned plain = scan_all(head, 1);
      EXPECT_EQ(scanned.last, Scan::end);
      EXPECT_EQ(scanned.numbers, plain.numbers);
      if (cut == text.size()) {
        EXPECT_EQ(scanned.numbers, expected);
      }
    }
  }
}

TEST(Reader, FindsTheLineOfABadTokenAcrossBlocks) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += i % 3 ? "32768 \n" : "\n1\r\n";
  text += "\n  12 ab";
  RunDir dir;
  dir.write("numbers.txt", text);
  effects::Reader reader;
  ASSERT_FALSE(reader.open(dir.path_of("numbers.txt").c_str()));
  std::int32_t value;
  int count = 0;
  while (rules::next_number(reader, value) == Scan::number) ++count;
  EXPECT_EQ(count, 50001);
  EXPECT_EQ(reader.failure().text, dir.path_of("numbers.txt") + ":" + std::to_string(50000 + 16667 + 1 + 1) +
                                       ": not a number: \"ab\"");
}

TEST(Writer, ReplacesAFileOnlyWhenItIsComplete) {
  RunDir dir;
  dir.write("list.txt", "old");
  effects::Writer writer(16);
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

// A file written, new or replacing another, is readable and writable by
// all that the user's umask leaves, as any file a program makes.
TEST(Writer, MakesItsFilesAsTheUmaskLeavesThem) {
  RunDir dir;
  const mode_t old_mask = ::umask(0);
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    const std::string name = dir.path_of(replacing ? "replaced.txt" : "new.txt");
    effects::Writer writer;
    ASSERT_FALSE(replacing ? writer.create_replacing(name.c_str()) : writer.create(name.c_str()));
    writer.write("x", 1);
    ASSERT_FALSE(writer.close());
    struct stat status;
    ASSERT_EQ(::stat(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
  }
  ::umask(old_mask);
}

// The kernel is handed whole blocks; only close() writes a part block, and
// no byte is lost however the writes and the puts meet the block ends.
TEST(Writer, WritesWholeBlocks) {
  RunDir dir;
  std::string expected;
  effects::Writer writer(16);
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
    EXPECT_LT(expected.size() - size, 16u + effects::Writer::max_room);
  }
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(dir.read("out.wav"), expected);
}

// A file whose blocks are claimed ahead holds the bytes written, whatever
// its length against the steps of the claims (none, within the first, at its
// end, a byte past it, past the second), takes no more of the disk than those
// bytes fill, and sits beside a replacement as any other.
TEST(Writer, ClaimingBlocksAheadKeepsTheBytesAndNothingBeyondThem) {
  constexpr std::size_t mib = 1 << 20;
  RunDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{300001}, 8 * mib, 8 * mib + 1, 16 * mib + 1,
                           33 * mib + 4097}) {
    std::string expected(size, '\0');
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<char>('0' + i % 37);
    for (bool replacing : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes" << (replacing ? ", replacing" : ""));
      const std::string name = dir.path_of("list.txt");
      effects::Writer writer;
      writer.allocate_ahead();
      ASSERT_FALSE(replacing ? writer.create_replacing(name.c_str()) : writer.create(name.c_str()));
      for (std::size_t at = 0; at < size; at += 70'001) {
        writer.write(expected.data() + at, std::min<std::size_t>(70'001, size - at));
      }
      ASSERT_FALSE(writer.close());
      EXPECT_TRUE(dir.read("list.txt") == expected);
      struct stat status;
      ASSERT_EQ(::stat(name.c_str(), &status), 0);
      const auto block = static_cast<std::int64_t>(status.st_blksize);
      EXPECT_LE(static_cast<std::int64_t>(status.st_blocks) * 512,
                (static_cast<std::int64_t>(size) + block - 1) / block * block);
    }
  }
}

// Where the blocks cannot be claimed, the writes go on and fail as they
// would have: the same failure as a writer that never asked.
TEST(Writer, ClaimingBlocksWhereNoneCanBeHadFailsAsAPlainWrite) {
  std::optional<effects::Failure> failures[2];
  for (bool ahead : {false, true}) {
    effects::Writer writer;
    if (ahead) writer.allocate_ahead();
    ASSERT_FALSE(writer.create("/dev/full"));
    std::string bytes(1 << 20, '7');
    writer.write(bytes.data(), bytes.size());
    EXPECT_TRUE(writer.failed());
    failures[ahead] = writer.close();
  }
  ASSERT_TRUE(failures[0] && failures[1]);
  EXPECT_EQ(failures[1]->text, failures[0]->text);
  EXPECT_EQ(failures[1]->text, "cannot write /dev/full: No space left on device");
}

// While the file is open its first claim, 8 MiB, is on the disk however few
// bytes were written; close() gives back what the bytes do not fill.
TEST(Writer, ClaimsItsFirstStepWhileTheFileIsOpen) {
  RunDir dir;
  const std::string name = dir.path_of("list.txt");
  const int probe = ::open(dir.path_of("probe").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(probe, 0);
  const bool claims = ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  ::close(probe);
  if (!claims) GTEST_SKIP() << "this file system claims no blocks ahead";
  effects::Writer writer(16);
  writer.allocate_ahead();
  ASSERT_FALSE(writer.create(name.c_str()));
  const std::string bytes(100, 'x');
  writer.write(bytes.data(), bytes.size());
  ASSERT_GT(std::filesystem::file_size(name), 0u) << "nothing reached the file yet";
  struct stat open_status;
  ASSERT_EQ(::stat(name.c_str(), &open_status), 0);
  EXPECT_GE(static_cast<std::int64_t>(open_status.st_blocks) * 512, std::int64_t{8} << 20);
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(dir.read("list.txt"), bytes);
}

// A replacement's folder is synced after the rename wherever the name puts
// it: the working directory for a bare name, the root for a name in /.
TEST(Writer, ASyncedReplacementSyncsTheFolderOfAnyName) {
  RunDir dir;
  const std::string at_root = "/orvek-test-" + std::to_string(::getpid());
  const bool root_writable = ::access("/", W_OK) == 0;
  const char* names[] = {"bare.txt", at_root.c_str()};
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* name : names) {
    SCOPED_TRACE(name);
    if (name[0] == '/' && !root_writable) continue;
    effects::Writer writer;
    ASSERT_FALSE(writer.create_replacing(name, effects::Durability::synced));
    writer.write("synced", 6);
    const auto failure = writer.close();
    EXPECT_FALSE(failure) << failure->text;
    EXPECT_EQ(testing_support::read_file(name), "synced");
    std::filesystem::remove(name);
  }
  std::filesystem::current_path(here);
  if (!root_writable) GTEST_SKIP() << "a name in / needs a root that can be written";
}

// ---- Where a stop signal is acted on ----

struct StopCase {
  const char* name;
  int held;  // the temporary files the process holds when the signal comes
  // Done before the signal comes, and after it: ordinary code that must
  // end the process by the signal before any effect of its own.
  std::function<void(effects::Writer&)> before;
  std::function<void(effects::Writer&)> then;
};

// The signal handler only notes a signal. The process ends by it at the next
// block it reads or writes, a publish, the start of a step or its own end,
// and nothing of that next effect happens: the temporary files go, the file
// they were to replace stays, no step runs.
TEST(Stop, ComesAtTheNextEffectAndTakesTheTemporaryFiles) {
  const StopCase cases[] = {
      {"a block read", 1, nullptr,
       [](effects::Writer&) {
         effects::Reader reader;
         (void)reader.open("input.txt");
       }},
      {"a block written", 1, nullptr,
       [](effects::Writer& out) {
         const std::string bytes(4 * effects::default_write_block_size, 'x');
         out.write(bytes.data(), bytes.size());
       }},
      {"a publish", 1, [](effects::Writer& out) { (void)out.finish(); },
       [](effects::Writer& out) { (void)out.publish(); }},
      {"a step", 1, nullptr, [](effects::Writer&) { (void)effects::run_command(": > ran"); }},
      {"the program's end", 1, nullptr, [](effects::Writer&) { std::exit(0); }},
      // However many files are held at once, every one goes.
      {"a block written with twenty files held", 20, nullptr,
       [](effects::Writer& out) {
         const std::string bytes(4 * effects::default_write_block_size, 'x');
         out.write(bytes.data(), bytes.size());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("input.txt", "32768 1\n");
    for (int i = 0; i < c.held; ++i) dir.write("out" + std::to_string(i) + ".txt", "before");
    const std::string errors = dir.path_of("errors");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) std::_Exit(100);
      int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) std::_Exit(101);
      effects::settle_process("stopped");
      std::vector<std::unique_ptr<effects::Writer>> outs;
      for (int i = 0; i < c.held; ++i) {
        outs.push_back(std::make_unique<effects::Writer>());
        const std::string name = "out" + std::to_string(i) + ".txt";
        if (outs.back()->create_replacing(name.c_str())) std::_Exit(102);
        outs.back()->write("after", 5);
      }
      if (c.before) c.before(*outs.front());
      ::raise(SIGTERM);
      c.then(*outs.front());
      std::_Exit(0);  // it went on
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.read("errors"), "stopped: stopped by signal 15 (Terminated)\n");
    for (int i = 0; i < c.held; ++i) {
      const std::string name = "out" + std::to_string(i) + ".txt";
      EXPECT_EQ(dir.read(name), "before") << name;
      EXPECT_FALSE(dir.exists(name + ".part")) << name;
    }
    EXPECT_FALSE(dir.exists("ran"));
  }
}

// Of two stop signals before the next effect, the first is the one the
// process ends by and names.
TEST(Stop, TheFirstOfTwoSignalsIsTheOneActedOn) {
  RunDir dir;
  const std::string errors = dir.path_of("errors");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) std::_Exit(101);
    effects::settle_process("stopped");
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    effects::stop_if_signalled();
    std::_Exit(0);  // it went on
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(dir.read("errors"), "stopped: stopped by signal 15 (Terminated)\n");
}

// A file read whole is read up to the largest size given, that size
// included; one a byte larger is refused before anything is read.
TEST(WholeFile, ReadsAFileOfAtMostTheLargestSize) {
  constexpr std::int64_t largest = 1 << 20;
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{5}, largest - 1, largest, largest + 1}) {
    SCOPED_TRACE(size);
    RunDir dir;
    dir.write("whole", "");
    std::filesystem::resize_file(dir.path_of("whole"), static_cast<std::uintmax_t>(size));
    const std::string name = dir.path_of("whole");
    effects::Failure failure;
    std::optional<std::string> bytes = effects::read_whole(name.c_str(), largest, "none is that long", failure);
    if (size <= largest) {
      ASSERT_TRUE(bytes) << failure.text;
      EXPECT_EQ(*bytes, std::string(static_cast<std::size_t>(size), '\0'));
    } else {
      EXPECT_FALSE(bytes);
      EXPECT_EQ(failure.text, name + " holds 1 MB, more than 1 MB; none is that long");
    }
  }
}

// The sizes of a refusal are in whole mebibytes (2^20 bytes), cut down: at
// 21 MiB a megabyte of a million bytes would count one more. Only a regular
// file is read: a FIFO, which would wait for a writer, and a directory are
// refused by name.
TEST(WholeFile, RefusesInMebibytesAndAnythingButARegularFile) {
  RunDir dir;
  const std::string name = dir.path_of("whole");
  dir.write("whole", "");
  std::filesystem::resize_file(name, std::uintmax_t{21} << 20);
  effects::Failure failure;
  EXPECT_FALSE(effects::read_whole(name.c_str(), std::int64_t{20} << 20, "none is that long", failure));
  EXPECT_EQ(failure.text, name + " holds 21 MB, more than 20 MB; none is that long");
  ASSERT_EQ(mkfifo(dir.path_of("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path_of("folder"));
  for (const char* other : {"fifo", "folder"}) {
    const std::string path = dir.path_of(other);
    EXPECT_FALSE(effects::read_whole(path.c_str(), 1 << 20, "none is that long", failure)) << other;
    EXPECT_EQ(failure.text, path + " is not a regular file");
  }
}

// Sizes in decimal units, each unit from a thousand of it up: a size
// in megabytes is no number of kilobytes or gigabytes.
TEST(Disk, TellsASizeInItsUnit) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {3'800'000'000'000, "3.8 TB"}, {1'000'000'000'000, "1.0 TB"}, {4'294'967'340, "4.3 GB"},
      {1'000'000'000, "1.0 GB"},     {64'000'000, "64 MB"},          {1'000'000, "1 MB"},
      {12'000, "12 kB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(effects::size_text(bytes), text) << bytes;
}

// The room counted is what an ordinary user may write: the blocks the file
// system keeps for root are not the run's.
TEST(Disk, CountsTheRoomAnOrdinaryUserHas) {
  RunDir dir;
  struct statvfs about {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &about), 0);
  const double users = static_cast<double>(about.f_bavail) * about.f_frsize;
  const double reserved = static_cast<double>(about.f_bfree - about.f_bavail) * about.f_frsize;
  auto free = effects::free_bytes(dir.path().c_str());
  ASSERT_TRUE(free);
  // Other programs write meanwhile; far less than a file system reserves.
  EXPECT_NEAR(static_cast<double>(*free), users, std::max(reserved / 4, 64e6));
}

// Two looks at a name are of one unchanged file only when every mark of the
// file is the same: another device or inode is another file, another size,
// time of writing or time of change is a write, and nothing there is no file.
TEST(Step, AFileIsTheSameOnlyWhenNothingOfItMoved) {
  effects::FileState before;
  before.exists = true;
  before.status.st_dev = 3;
  before.status.st_ino = 17;
  before.status.st_size = 44;
  before.status.st_mtim = {100, 5};
  before.status.st_ctim = {200, 7};
  const std::pair<const char*, std::function<void(effects::FileState&)>> changes[] = {
      {"another device", [](effects::FileState& s) { s.status.st_dev = 4; }},
      {"another inode", [](effects::FileState& s) { s.status.st_ino = 18; }},
      {"another size", [](effects::FileState& s) { s.status.st_size = 45; }},
      {"written a second later", [](effects::FileState& s) { s.status.st_mtim.tv_sec = 101; }},
      {"written a nanosecond later", [](effects::FileState& s) { s.status.st_mtim.tv_nsec = 6; }},
      {"changed a second later", [](effects::FileState& s) { s.status.st_ctim.tv_sec = 201; }},
      {"changed a nanosecond later", [](effects::FileState& s) { s.status.st_ctim.tv_nsec = 8; }},
      {"gone", [](effects::FileState& s) { s.exists = false; }},
  };
  EXPECT_TRUE(effects::same_file(before, before));
  for (const auto& [what, change] : changes) {
    effects::FileState after = before;
    change(after);
    EXPECT_FALSE(effects::same_file(before, after)) << what;
    EXPECT_FALSE(effects::same_file(after, before)) << what;
  }
}

// A failure names the cause it was given, whatever a later call left in
// errno: the saved error, not the last.
TEST(Failure, NamesTheCauseItWasGivenNotTheLastOne) {
  errno = EACCES;
  EXPECT_EQ(effects::system_failure("open", "x", ENOENT).text, "cannot open x: No such file or directory");
}

}  // namespace
