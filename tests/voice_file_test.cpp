// The voice reader: the pairs of a voice file, read in blocks of every size,
// on every path of the kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "effects/file_io.h"
#include "rules/samples.h"
#include "rules/text_numbers.h"
#include "rules/voice_file.h"
#include "tests/support/block_sizes.h"
#include "tests/support/every_path.h"
#include "tests/support/seed.h"

namespace {

using rules::Scan;
using testing_support::block_sizes;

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
