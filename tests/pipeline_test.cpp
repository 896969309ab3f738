// The rules of names, number scanning and voice-file pairs, read in blocks
// of every size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "effects/file_io.h"
#include "rules/names.h"
#include "rules/samples.h"
#include "rules/text_numbers.h"
#include "rules/voice_file.h"
#include "tests/support/every_path.h"
#include "tests/support/run_dir.h"
#include "tests/support/seed.h"

namespace {

using rules::Scan;
using testing_support::RunDir;

constexpr rules::Set plain3{"", 3};

TEST(Names, AreFormedWithPlainDecimalIndices) {
  constexpr rules::Set e10{"e", 10};
  static_assert(e10.voice_file(10) == "ezent10de10.kvl");
  static_assert(e10.sample_list(10) == "ecalculzent10de10.txt");
  static_assert(e10.curve_builder(10) == "eforlenZent10de10");
  static_assert(rules::command_for(e10.header_builder()) == "./etolvarZent10");
  static_assert(plain3.voice_generator(2) == "zent2de3");
  static_assert(plain3.combiner() == "vostrel3");
  static_assert(plain3.driver() == "zent3gimra");
  static_assert(rules::Set{"e", 1}.driver() == "ezent1gimra");
  const auto lists = rules::for_each_voice(3, [](int k) { return plain3.sample_list(k); });
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_TRUE(lists[0] == "calculzent1de3.txt" && lists[2] == "calculzent3de3.txt");
}

struct NamedProgram {
  const char* name;
  bool named;  // whether the rule gives it a program of a set
  rules::Role role;
  const char* prefix;
  int voices;
  int voice;
};

// A program learns its set and voice from its name, by the rule: [e]zentNgimra,
// [e]tolvarZentN, [e]vostrelN, [e]forlenZentKdeN, [e]zentKdeN, N from 1 to
// 256 and K from 1 to N, in plain decimal.
TEST(Names, AProgramIsTheRoleAndSetItsNameTells) {
  using rules::Role;
  const NamedProgram cases[] = {
      {"zent10gimra", true, Role::driver, "", 10, 0},
      {"ezent1gimra", true, Role::driver, "e", 1, 0},
      {"etolvarZent200", true, Role::header_builder, "e", 200, 0},
      {"vostrel256", true, Role::combiner, "", 256, 0},
      {"forlenZent37de37", true, Role::curve_builder, "", 37, 37},
      {"eforlenZent1de256", true, Role::curve_builder, "e", 256, 1},
      {"zent2de3", true, Role::voice_generator, "", 3, 2},
      {"ezent200de200", true, Role::voice_generator, "e", 200, 200},
      {"zent2de03", false, Role::driver, "", 0, 0}, {"zent02de3", false, Role::driver, "", 0, 0}, {"Zent2de3", false, Role::driver, "", 0, 0}, {"zetn2de3", false, Role::driver, "", 0, 0},
      {"zent2de3.txt", false, Role::driver, "", 0, 0}, {"zent2de3 ", false, Role::driver, "", 0, 0}, {"zent4de3", false, Role::driver, "", 0, 0}, {"zent0de3", false, Role::driver, "", 0, 0},
      {"vostrel257", false, Role::driver, "", 0, 0}, {"vostrel0", false, Role::driver, "", 0, 0}, {"vostrel", false, Role::driver, "", 0, 0}, {"forlenZent1de", false, Role::driver, "", 0, 0},
      {"ezent1gimrax", false, Role::driver, "", 0, 0}, {"eezent1gimra", false, Role::driver, "", 0, 0}, {"forlen", false, Role::driver, "", 0, 0}, {"lit", false, Role::driver, "", 0, 0}, {"", false, Role::driver, "", 0, 0},
      {"tolvarZent1000", false, Role::driver, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = rules::program_named(c.name);
    ASSERT_EQ(program.has_value(), c.named);
    if (!c.named) continue;
    EXPECT_EQ(program->role, c.role);
    EXPECT_EQ(program->set.prefix, c.prefix);
    EXPECT_EQ(program->set.voice_count, c.voices);
    EXPECT_EQ(program->voice, c.voice);
    EXPECT_EQ(program->name(), c.name) << "the name the rule forms again";
  }
  EXPECT_EQ(rules::set_named("e200")->voice_count, 200);
  EXPECT_FALSE(rules::set_named("e257"));
  EXPECT_FALSE(rules::set_named("010"));
  EXPECT_FALSE(rules::set_named("x3"));
}

// Block sizes that put block ends everywhere in short inputs, and the real one.
const std::size_t block_sizes[] = {1, 2, 3, 7, 8, 9, 10, 16, 17, effects::default_block_size};

// `failure` stays empty when `last` is Scan::end.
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
  // The fixed seed gives the same text on each run, so a failure can be repeated.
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
    // Only values from zero up get a prefix: before a minus, "+" would make a bad token such as
    // "+-5", and "000" would be read as a number of its own.
    if (random() % 8 == 0 && value >= 0) text += random() % 2 ? "+" : "000";
    text += std::to_string(value);
    text += blanks[random() % 6];
    // Forty blanks are longer than two of the largest small blocks (17 bytes), so whole blocks
    // hold nothing but white space.
    if (random() % 500 == 0) text += std::string(40, ' ');
  }
  for (std::size_t block_size : block_sizes) {
    for (std::size_t cut : {text.size(), text.size() - 1, text.size() - 2, text.size() - 5}) {
      SCOPED_TRACE(testing::Message() << "blocks of " << block_size << ", " << cut << " bytes");
      // The last number cut short is still a number.
      std::string head = text.substr(0, cut);
      Scanned scanned = scan_all(head, block_size);
      // A block of one byte leaves nothing further in the block to look ahead to, which makes this
      // reading the measure for the larger blocks.
      Scanned plain = scan_all(head, 1);
      EXPECT_EQ(scanned.last, Scan::end);
      EXPECT_EQ(scanned.numbers, plain.numbers);
      // A cut can shorten the last number, so `expected` holds only for the whole text; shorter
      // ones are compared with the one-byte reading alone.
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

struct PairCase {
  const char* text;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  bool fault;
};

// A voice file of numbers of every width (signs, leading zeros, runs of
// blanks), ended by a bad token or not, read pair by pair in blocks of
// every size, gives the pairs and the fault that next_number() reads in
// blocks of one byte, where no number is ever read in one word; and it
// notes the first amplitude beyond the range of a sample where that scan
// leaves it. On every path of the kernels.
class VoiceReader : public testing_support::OnEveryPath {};
INSTANTIATE_TEST_SUITE_P(Paths, VoiceReader, testing_support::every_path(), testing_support::path_name);

TEST_P(VoiceReader, ReadsThePairsOfTheNumberScanInBlocksOfAnySize) {
  const unsigned seed = testing_support::test_seed();
  std::mt19937 random(seed);
  const char* blanks[] = {" ", "\n", "\r\n", "\t", "   ", " \n"};
  const char* ends[] = {"", "x", "12a", "2147483648", "-", "+-1", "99999999999"};
  for (int trial = 0; trial < 40; ++trial) {
    std::string text;
    while (text.size() < 3000) {
      switch (random() % 6) {
        case 0: text += std::to_string(static_cast<std::int32_t>(random())); break;
        case 1: text += "-" + std::to_string(random() % 100000); break;
        case 2: text += "+" + std::to_string(random() % 10); break;
        case 3: text += std::string(random() % 9, '0') + std::to_string(random() % 70000); break;
        default: text += std::to_string(30000 + random() % 5000); break;
      }
      text += blanks[random() % 6];
    }
    text += ends[trial % 7];
    std::vector<std::int32_t> numbers;
    bool fault = false;
    rules::LoudAmplitudes loud;
    {
      effects::Reader file(1);
      file.open_memory("voice.kvl", text);
      std::int32_t value;
      Scan scan;
      while ((scan = rules::next_number(file, value)) == Scan::number) {
        if (numbers.size() % 2 == 0 && (value < rules::lowest_sample || value > rules::highest_sample)) {
          if (loud.count++ == 0) {
            loud.first = value;
            loud.first_end = file.offset();
          }
        }
        numbers.push_back(value);
      }
      fault = scan != Scan::end;
    }
    for (std::size_t block_size : block_sizes) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", trial " << trial << ", blocks of " << block_size);
      effects::Reader file(block_size);
      file.open_memory("voice.kvl", text);
      rules::VoiceReader reader(file, kernels());
      std::vector<std::int32_t> read;
      rules::Pair pair;
      while (reader.next(pair)) {
        read.push_back(pair.amp);
        if (read.size() < numbers.size() || numbers.size() % 2 == 0) read.push_back(pair.n);
      }
      ASSERT_EQ(read, numbers);
      EXPECT_EQ(reader.ended_on_fault(), fault);
      EXPECT_EQ(reader.loud().count, loud.count);
      EXPECT_EQ(reader.loud().first, loud.first);
      EXPECT_EQ(reader.loud().first_end, loud.first_end);
    }
  }
}

TEST_P(VoiceReader, TakesALoneAmplitudeWithThePreviousCount) {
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
    effects::Reader file(3);
    file.open_memory("voice.kvl", c.text);
    rules::VoiceReader reader(file, kernels());
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    rules::Pair pair;
    while (reader.next(pair)) pairs.emplace_back(pair.amp, pair.n);
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(reader.ended_on_fault(), c.fault);
  }
}

}  // namespace
