// Names, number scanning and voice-file pairs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/voice_file.h"
#include "tests/run_dir.h"

namespace {

using pipeline::Scan;
using testing_support::RunDir;

constexpr pipeline::Set plain3{"", 3};

TEST(Names, AreFormedWithPlainDecimalIndices) {
  constexpr pipeline::Set e10{"e", 10};
  static_assert(e10.voice_file(10) == "ezent10de10.kvl");
  static_assert(e10.sample_list(10) == "ecalculzent10de10.txt");
  static_assert(e10.curve_builder(10) == "eforlenZent10de10");
  static_assert(pipeline::command_for(e10.header_builder()) == "./etolvarZent10");
  static_assert(plain3.voice_generator(2) == "zent2de3");
  static_assert(plain3.combiner() == "vostrel3");
  static_assert(plain3.driver() == "zent3gimra");
  static_assert(pipeline::Set{"e", 1}.driver() == "ezent1gimra");
  constexpr auto lists = pipeline::for_each_voice<3>([](int k) { return plain3.sample_list(k); });
  static_assert(lists[0] == "calculzent1de3.txt" && lists[2] == "calculzent3de3.txt");
  SUCCEED();
}

// Scans every number of `text` written to a file; the last entry is the scan
// that ended it.
struct Scanned {
  std::vector<std::int32_t> numbers;
  Scan last;
  std::string failure;
};

Scanned scan_all(const std::string& text) {
  RunDir dir;
  dir.write("numbers.txt", text);
  pipeline::Reader reader;
  EXPECT_FALSE(reader.open(dir.path_of("numbers.txt").c_str()));
  Scanned result;
  std::int32_t value;
  while ((result.last = reader.next_number(value)) == Scan::number) result.numbers.push_back(value);
  if (result.last != Scan::end) result.failure = reader.failure().text;
  auto slash = result.failure.rfind('/');
  if (slash != std::string::npos) result.failure = result.failure.substr(slash + 1);
  return result;
}

struct ScanCase {
  const char* text;
  std::vector<std::int32_t> numbers;
  const char* failure;  // empty when the text ends cleanly
};

TEST(Reader, ScansNumbersTheWayPercentDDoes) {
  const ScanCase cases[] = {
      {"", {}, ""},
      {"  \t\r\n ", {}, ""},
      {"1 2\n3", {1, 2, 3}, ""},
      {"12-34", {12, -34}, ""},
      {"+5 -0 007", {5, 0, 7}, ""},
      {"32768\t1\r\n40000 2\r\n", {32768, 1, 40000, 2}, ""},
      {"2147483647 -2147483648", {2147483647, -2147483647 - 1}, ""},
      {"1 2147483648", {1}, "numbers.txt:1: not a number: \"2147483648\""},
      {"-2147483649", {}, "numbers.txt:1: not a number: \"-2147483649\""},
      {"1000000000000", {}, "numbers.txt:1: not a number: \"1000000000000\""},
      {"1\n2\n\n  abc def", {1, 2}, "numbers.txt:4: not a number: \"abc\""},
      {"5 - 6", {5}, "numbers.txt:1: not a number: \"-\""},
      {"5 -", {5}, "numbers.txt:1: not a number: \"-\""},
      {"7 4x", {7, 4}, "numbers.txt:1: not a number: \"x\""},
      {"9 abcdefghijklmnopqrstuvwxyz", {9},
       "numbers.txt:1: not a number: \"abcdefghijklmnopqrst...\""},
      {"\"q\\", {}, "numbers.txt:1: not a number: \"\\\"q\\\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Scanned scanned = scan_all(c.text);
    EXPECT_EQ(scanned.numbers, c.numbers);
    EXPECT_EQ(scanned.failure, c.failure);
  }
}

TEST(Reader, QuotesUnprintableBytes) {
  Scanned scanned = scan_all(std::string("1\n\x00\xff\x7f", 5));
  EXPECT_EQ(scanned.numbers, std::vector<std::int32_t>{1});
  EXPECT_EQ(scanned.failure, "numbers.txt:2: not a number: \"\\x00\\xff\\x7f\"");
}

// Numbers of every width, with runs of white space, cross many block ends.
TEST(Reader, ScansAcrossBlockBoundaries) {
  std::mt19937 random(7);
  std::vector<std::int32_t> expected;
  std::string text;
  const char* blanks[] = {" ", "\n", "\r\n", "\t", "   ", " \n"};
  while (text.size() < 5 * pipeline::block_size) {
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
    if (random() % 5000 == 0) text += std::string(pipeline::block_size + 3, ' ');
  }
  Scanned scanned = scan_all(text);
  EXPECT_EQ(scanned.last, Scan::end);
  EXPECT_EQ(scanned.numbers, expected);
}

// Sample lists as the curve builder writes them, mostly five-digit records
// with others of every width among them, read back in batches.
TEST(Reader, ReadsSampleListsInBatches) {
  std::mt19937 random(5);
  std::vector<std::int32_t> expected;
  std::string text;
  while (text.size() < 3 * pipeline::block_size) {
    std::int32_t value = 32768 + static_cast<std::int32_t>(random() % 20000) - 10000;
    switch (random() % 16) {
      case 0: value = static_cast<std::int32_t>(random() % 10000); break;
      case 1: value = 100000 + static_cast<std::int32_t>(random() % 900000); break;
      case 2: value = -static_cast<std::int32_t>(random() % 100000); break;
      default: break;
    }
    expected.push_back(value);
    text += std::to_string(value) + " \n";
  }
  RunDir dir;
  dir.write("list.txt", text);
  pipeline::Reader reader;
  ASSERT_FALSE(reader.open(dir.path_of("list.txt").c_str()));
  std::vector<std::int32_t> got(expected.size() + 104104);
  pipeline::Scan last = Scan::number;
  std::size_t count = 0;
  for (std::size_t batch : {1u, 7u, 4096u, 100000u}) count += reader.read_numbers(&got[count], batch, last);
  EXPECT_EQ(last, Scan::end);
  got.resize(count);
  EXPECT_EQ(got, expected);
}

TEST(Reader, CountsLinesAcrossBlocks) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += i % 3 ? "32768 \n" : "\n1\r\n";
  Scanned scanned = scan_all(text + "\n  12 ab");
  EXPECT_EQ(scanned.numbers.size(), 50001u);
  EXPECT_EQ(scanned.failure, "numbers.txt:" + std::to_string(50000 + 16667 + 1 + 1) +
                                 ": not a number: \"ab\"");
}

TEST(Writer, WritesRecordsOfEveryWidth) {
  std::vector<std::int32_t> samples{0, -1, 9, 9999, 10000, 32768, 99999, 100000, -10000,
                                    2147483647, -2147483647 - 1};
  std::mt19937 random(9);
  for (int i = 0; i < 100000; ++i) samples.push_back(static_cast<std::int32_t>(random() % 120000) - 10000);
  RunDir dir;
  pipeline::Writer writer;
  ASSERT_FALSE(writer.create(dir.path_of("list.txt").c_str()));
  writer.put_records(samples.data(), samples.size());
  ASSERT_FALSE(writer.close());
  std::string expected;
  for (auto s : samples) expected += std::to_string(s) + " \n";
  EXPECT_TRUE(dir.read("list.txt") == expected);
}

struct PairCase {
  const char* text;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  bool fault;
};

TEST(VoiceReader, TakesALoneAmplitudeWithThePreviousCount) {
  const PairCase cases[] = {
      {"", {}, false},
      {"32768 1\n40000 10\n", {{32768, 1}, {40000, 10}}, false},
      {"32768 1\n40000 10\n30000", {{32768, 1}, {40000, 10}, {30000, 10}}, false},
      {"500", {{500, 1}}, false},
      {"500 -3 700", {{500, -3}, {700, -3}}, false},
      {"32768 3\n32768 x", {{32768, 3}, {32768, 3}}, true},
      {"abc", {}, true},
      {"1 2 3 4 abc", {{1, 2}, {3, 4}}, true},
      {"1 2 3 2147483648", {{1, 2}, {3, 2}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RunDir dir;
    dir.write("voice.kvl", c.text);
    pipeline::Reader file;
    ASSERT_FALSE(file.open(dir.path_of("voice.kvl").c_str()));
    pipeline::VoiceReader reader(file);
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    pipeline::Pair pair;
    while (reader.next(pair)) pairs.emplace_back(pair.amp, pair.n);
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(reader.failure().has_value(), c.fault);
  }
}

TEST(Reader, ReportsWhyAFileCannotBeOpened) {
  RunDir dir;
  pipeline::Reader reader;
  auto failure = reader.open(dir.path_of("absent.kvl").c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "cannot open " + dir.path_of("absent.kvl") + ": No such file or directory");
}

}  // namespace
