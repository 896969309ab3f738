// The summing and the encoding of lists, on the plain statements and on
// every path of the kernels, and reading that fails part way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "effects/file_io.h"
#include "effects/piece_start.h"
#include "rules/combiner.h"
#include "rules/encoding.h"
#include "tests/support/every_path.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/worked_examples.h"

namespace {

using testing::ElementsAre;
using testing_support::hex;
using testing_support::header_of;
using testing_support::list_of;
using testing_support::RunDir;
using testing_support::samples_of;
namespace worked = testing_support::worked;

// The summing and the encoding, in the library, on every path of the
// kernels.
class CombiningOnEveryPath : public testing_support::OnEveryPath {};
INSTANTIATE_TEST_SUITE_P(Paths, CombiningOnEveryPath, testing_support::every_path(), testing_support::path_name);

// The worked examples of the encoding and the summing, on the plain
// statements themselves.
TEST(PlainCombining, EncodesAndSumsTheWorkedExamples) {
  // Beyond the examples, -1 and 65536 are held to 0 and 65535.
  const std::vector<std::int64_t> values{32768, 32769, 32767, 0, 65535, -1, 65536};
  std::string bytes(2 * values.size(), '?');
  EXPECT_EQ(rules::encode_samples_plain(values.data(), values.size(), bytes.data()), 2);
  EXPECT_EQ(hex(bytes), worked::encoded({32768, 32769, 32767, 0, 65535, 0, 65535}));
  // Set (empty, 3): three lists of three steps, one row a list.
  std::vector<std::int32_t> rows;
  for (const auto& list : worked::three_voices.lists) rows.insert(rows.end(), list.begin(), list.end());
  std::int64_t sums[3];
  rules::sum_steps_plain(rows.data(), 3, 3, 3, rules::voice_bias(3), sums);
  EXPECT_THAT(sums, testing::ElementsAreArray(worked::three_voices.combined));
  std::string encoded(6, '?');
  rules::encode_samples_plain(sums, 3, encoded.data());
  EXPECT_EQ(hex(encoded), worked::three_voices.bytes);
}

// The steps summed straight from the lists' bytes: set (empty, 3)'s worked
// example after its first step, and where each kind of frame that is no
// five-digit record's stops the summing.
TEST(PlainCombining, SumsFiveDigitFramesUpToTheFirstOtherFrame) {
  // The reading of each list stands after the digits of its first record.
  const std::string lists[3] = {"32768 \n32770 \n32772 \n", "32800 \n32900 \n33000 \n", "32768 \n32768 \n32768 \n"};
  const char* frames[3] = {lists[0].data() + 5, lists[1].data() + 5, lists[2].data() + 5};
  std::int64_t sums[2];
  ASSERT_EQ(rules::sum_frames_plain(frames, 3, 2, rules::voice_bias(3), sums), 2u);
  EXPECT_THAT(sums, ElementsAre(worked::three_voices.combined[1], worked::three_voices.combined[2]));
  struct Case {
    const char* what;
    std::string second;  // list 2 from after its first record's digits
    std::size_t steps;   // summed of three
  };
  const Case cases[] = {
      {"five-digit records throughout", " \n00001 \n99999 \n10000 \n", 3},
      {"a four-digit record", " \n12345 \n 9999 \n12345 \n", 1},
      {"a six-digit record", " \n12345 \n123456 \n", 1},
      {"a six-digit record after the last frame", " \n12345 \n12345 \n123456\n", 2},
      {"a line's end of a tab", " \n12345\t\n12345 \n12345 \n", 1},
      {"a line's end of a letter", " \n12345 x12345 \n12345 \n", 1},
      {"a sign", " \n+1234 \n12345 \n12345 \n", 0},
      {"a letter in the digits", " \n12a45 \n12345 \n12345 \n", 0},
  };
  const std::string first = " \n32768 \n32768 \n32768 \n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* two[2] = {first.data(), c.second.data()};
    std::int64_t got[3] = {-1, -1, -1};
    EXPECT_EQ(rules::sum_frames_plain(two, 2, 3, 0, got), c.steps);
  }
}

// The same steps and sums as the plain statement, for 1 to 300 lists
// (groups of 28 lists a byte holds the sums of, and more than one), any
// count around a chunk of steps, and a frame of another kind at any step
// of any list.
TEST_P(CombiningOnEveryPath, SumsFiveDigitFramesAsThePlainRule) {
  std::mt19937 random(11);
  constexpr std::size_t most = 200;
  for (std::size_t lists : {1, 2, 3, 10, 27, 28, 29, 56, 57, 256, 300}) {
    std::vector<std::string> texts(lists);
    for (auto& text : texts) {
      for (std::size_t j = 0; j < most + 1; ++j) text += " \n" + std::to_string(10000 + random() % 90000);
      text += " \n";
    }
    std::vector<const char*> frames(lists);
    for (std::size_t k = 0; k < lists; ++k) frames[k] = texts[k].data();
    const std::int64_t bias = rules::voice_bias(static_cast<int>(lists));
    std::vector<std::int64_t> fast(most), plain(most);
    for (std::size_t count : {0, 1, 15, 16, 17, 31, 32, 33, 64, 95, 200}) {
      SCOPED_TRACE(testing::Message() << lists << " lists, " << count << " steps");
      ASSERT_EQ(kernels().sum_frames(frames.data(), lists, count, bias, fast.data()), count);
      rules::sum_frames_plain(frames.data(), lists, count, bias, plain.data());
      ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + count, fast.begin()));
    }
    // Every digit a 9, the most a byte of sums holds for 28 lists.
    std::vector<std::string> nines(lists, std::string(7 * (most + 1), '9'));
    std::vector<const char*> nine_frames(lists);
    for (std::size_t k = 0; k < lists; ++k) {
      for (std::size_t j = 0; j <= most; ++j) nines[k].replace(7 * j, 2, " \n");
      nine_frames[k] = nines[k].data();
    }
    ASSERT_EQ(kernels().sum_frames(nine_frames.data(), lists, most, 0, fast.data()), most);
    EXPECT_EQ(fast[most - 1], static_cast<std::int64_t>(99999 * lists)) << lists << " lists of 99999";
    // A six-digit record just after a chunk of steps, of either path's width
    // (16 or 32), stops both at the step before it.
    for (std::size_t after : {std::size_t{16}, std::size_t{32}, std::size_t{48}}) {
      const std::size_t k = lists - 1;
      std::string longer = texts[k];
      longer[7 * after] = '7';
      frames[k] = longer.data();
      SCOPED_TRACE(testing::Message() << lists << " lists, a sixth digit after step " << after - 1);
      ASSERT_EQ(rules::sum_frames_plain(frames.data(), lists, 64, bias, plain.data()), after - 1);
      ASSERT_EQ(kernels().sum_frames(frames.data(), lists, 64, bias, fast.data()), after - 1);
      frames[k] = texts[k].data();
    }
    // A frame of another kind in one list stops both at the same step.
    for (int trial = 0; trial < 20; ++trial) {
      const std::size_t k = random() % lists;
      const std::size_t at = random() % (most * 7 + 1);
      std::string broken = texts[k];
      broken[at] = "x9\t-"[random() % 4];
      frames[k] = broken.data();
      SCOPED_TRACE(testing::Message() << lists << " lists, list " << k << " broken at " << at);
      const std::size_t plain_steps = rules::sum_frames_plain(frames.data(), lists, most, bias, plain.data());
      ASSERT_EQ(kernels().sum_frames(frames.data(), lists, most, bias, fast.data()), plain_steps);
      ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + plain_steps, fast.begin()));
      frames[k] = texts[k].data();
    }
  }
}

// Lists of five-digit records summed as the rule sums them, step by step
// (worked out here from the values), in blocks of any size: steps that clip,
// the loudest of them where every list stands at 99999, a list that ends
// early and holds its last value, a stretch of four-digit records, and sets
// of 1, 28, 29 and 256 lists.
TEST_P(CombiningOnEveryPath, CombinesFiveDigitListsAsTheRuleSumsThem) {
  std::mt19937 random(5);
  for (std::size_t lists : {1, 3, 28, 29, 256}) {
    // Well beyond the first batch of steps, which starts with no line's end.
    constexpr int records = 12000;
    std::vector<std::vector<int>> values(lists);
    std::vector<std::string> texts(lists);
    for (std::size_t k = 0; k < lists; ++k) {
      const int length = k == 1 ? 9000 : records;  // list 2 ends early
      for (int j = 0; j < length; ++j) {
        int value = 32768 + static_cast<int>(random() % 4001) - 2000;
        if (j >= 5000 && j < 5040) value = 99999;                   // loud enough to clip, in every set
        if (k == lists - 1 && j >= 6000 && j < 6100) value = 9000;  // four digits
        values[k].push_back(value);
        texts[k] += std::to_string(value) + " \n";
      }
    }
    const std::int64_t bias = rules::voice_bias(static_cast<int>(lists));
    std::vector<int> held;
    std::int64_t clipped = 0;
    for (int j = 0; j < records; ++j) {
      std::int64_t sum = -bias;
      for (const auto& list : values) sum += list[std::min<std::size_t>(j, list.size() - 1)];
      clipped += sum < 0 || sum > 65535;
      held.push_back(static_cast<int>(std::clamp<std::int64_t>(sum, 0, 65535)));
    }
    for (std::size_t block : {std::size_t{100}, std::size_t{4096}, std::size_t{1} << 16}) {
      SCOPED_TRACE(testing::Message() << lists << " lists, blocks of " << block);
      std::vector<std::unique_ptr<effects::Reader>> readers;
      std::vector<rules::BlockReader*> inputs;
      for (const auto& text : texts) {
        readers.push_back(std::make_unique<effects::Reader>(block));
        readers.back()->open_memory("list", text);
        inputs.push_back(readers.back().get());
      }
      RunDir dir;
      effects::Writer out;
      ASSERT_FALSE(out.create(dir.path_of("out").c_str()));
      rules::CombineResult result = rules::combine_lists(inputs, bias, out, kernels());
      ASSERT_FALSE(out.close());
      EXPECT_EQ(result.samples, records);
      EXPECT_TRUE(dir.read("out") == samples_of(held));
      EXPECT_EQ(result.clipped, clipped);
      EXPECT_EQ(result.loudest_step, 5000);
      EXPECT_EQ(result.loudest, static_cast<std::int64_t>(99999 * lists) - bias);
      EXPECT_EQ(result.widest, 0u);
      EXPECT_EQ(result.widest_value, 99999);
      for (std::size_t k = 0; k < lists; ++k) {
        EXPECT_EQ(result.lists[k].records, static_cast<std::int64_t>(values[k].size())) << "list " << k;
        EXPECT_EQ(result.lists[k].last_value, values[k].back()) << "list " << k;
      }
    }
  }
}

// Blocks of `block` bytes, each in a buffer of its own followed by a byte
// that is no digit: a reading that looks past a block's end sees that byte,
// not the one that begins the next block.
class SeparateBlocks final : public rules::BlockReader {
 public:
  SeparateBlocks(std::string_view bytes, std::size_t block) : BlockReader(&fill_next), bytes_(bytes), block_(block) {
    restart(buffer_.data());
  }

 private:
  static bool fill_next(BlockReader& reader) {
    auto& self = static_cast<SeparateBlocks&>(reader);
    const auto at = static_cast<std::size_t>(self.next_offset());
    if (at >= self.bytes_.size()) {
      self.set_empty();
      return false;
    }
    const std::size_t size = std::min(self.block_, self.bytes_.size() - at);
    self.buffer_.assign(self.bytes_.substr(at, size));
    self.buffer_ += 'x';
    self.set_block(self.buffer_.data(), self.buffer_.data() + size, static_cast<std::int64_t>(at));
    return true;
  }

  std::string_view bytes_;
  std::size_t block_;
  std::string buffer_;
};

// A six-digit record whose first five digits end a block is read whole: the
// frame before the block's end is not taken for a five-digit record.
TEST_P(CombiningOnEveryPath, ReadsARecordWhoseLastDigitBeginsTheNextBlock) {
  constexpr int records = 6000;
  constexpr int six_digits = 5000;  // record 5000 is 123456, its last digit at 7 * 5000 + 5
  std::string text;
  std::vector<int> held;
  for (int j = 0; j < records; ++j) {
    text += j == six_digits ? "123456 \n" : "32800 \n";
    held.push_back(j == six_digits ? 65535 : 32800);
  }
  SeparateBlocks list(text, 7 * six_digits + 5);
  std::vector<rules::BlockReader*> inputs{&list};
  RunDir dir;
  effects::Writer out;
  ASSERT_FALSE(out.create(dir.path_of("out").c_str()));
  rules::CombineResult result = rules::combine_lists(inputs, 0, out, kernels());
  ASSERT_FALSE(out.close());
  EXPECT_EQ(result.samples, records);
  EXPECT_EQ(result.clipped, 1);
  EXPECT_EQ(result.loudest, 123456);
  EXPECT_TRUE(dir.read("out") == samples_of(held));
}

// Every count of steps from 1 to 600, and 4096, for one to ten lists, with
// values up to the ends of the 32-bit range: the same sums and bytes as the
// plain statements.
TEST_P(CombiningOnEveryPath, SumsAndEncodesAsThePlainRules) {
  skip_the_plain_path();
  std::mt19937 random(7);
  constexpr std::size_t stride = 4096;
  std::vector<std::int32_t> rows(10 * stride);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    switch (random() % 4) {
      case 0: rows[i] = static_cast<std::int32_t>(random()); break;
      case 1: rows[i] = i % 2 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min(); break;
      default: rows[i] = 32768 + static_cast<std::int32_t>(random() % 20000) - 10000; break;
    }
  }
  std::vector<std::size_t> counts;
  for (std::size_t count = 1; count <= 600; ++count) counts.push_back(count);
  counts.push_back(4096);
  std::vector<std::int64_t> fast(stride), plain(stride);
  std::string fast_bytes(2 * stride, '?'), plain_bytes(2 * stride, '?');
  for (std::size_t lists = 1; lists <= 10; ++lists) {
    for (std::size_t count : counts) {
      const std::int64_t bias = rules::voice_bias(static_cast<int>(lists));
      const std::int32_t* from = rows.data() + (count * 3) % 64;  // at any alignment
      kernels().sum_steps(from, stride - 64, lists, count, bias, fast.data());
      rules::sum_steps_plain(from, stride - 64, lists, count, bias, plain.data());
      ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + count, fast.begin())) << lists << " lists, " << count;
      // Audio-like sums as well as those far outside 0 … 65535.
      if (lists == 3) for (std::size_t j = 0; j < count; j += 2) plain[j] = 32768 + (plain[j] % 40000);
      std::int64_t fast_clipped = kernels().encode_samples(plain.data(), count, fast_bytes.data());
      std::int64_t plain_clipped = rules::encode_samples_plain(plain.data(), count, plain_bytes.data());
      ASSERT_EQ(fast_clipped, plain_clipped) << lists << " lists, " << count;
      ASSERT_EQ(fast_bytes.substr(0, 2 * count), plain_bytes.substr(0, 2 * count)) << lists << " lists, " << count;
    }
  }
}

TEST_P(CombiningOnEveryPath, EncodesEveryValueAndCountsTheHeldOnes) {
  const std::vector<std::int64_t> values{-5000000000, -1, 0, 1, 255, 256, 32767, 32768, 32769,
                                         65535, 65536, 5000000000, 12345, 54321, 40000};
  std::string bytes(2 * values.size(), '?');
  EXPECT_EQ(kernels().encode_samples(values.data(), values.size(), bytes.data()), 4);
  std::vector<int> held;
  for (auto v : values) held.push_back(static_cast<int>(std::clamp<std::int64_t>(v, 0, 65535)));
  EXPECT_EQ(hex(bytes), hex(samples_of(held)));
}

TEST_P(CombiningOnEveryPath, SumsListsOfAnyWidthInStep) {
  std::vector<std::string> texts(3);
  std::vector<long long> expected;
  for (int j = 0; j < 10000; ++j) {
    long long a = 30000 + j % 5000, b = j % 7 == 0 ? 9000 + j % 100 : 33000 - j % 3000, c = 32768 + (j % 11) * 1000;
    texts[0] += std::to_string(a) + " \n";
    texts[1] += std::to_string(b) + " \n";
    if (j < 9000) texts[2] += std::to_string(c) + " \n";
    expected.push_back(a + b + (j < 9000 ? c : 32768 + (8999 % 11) * 1000) - 65536);
  }
  std::vector<effects::Reader> lists(3);
  for (int k = 0; k < 3; ++k) lists[k].open_memory("list", texts[k]);
  RunDir dir;
  effects::Writer out;
  ASSERT_FALSE(out.create(dir.path_of("out").c_str()));
  std::vector<rules::BlockReader*> inputs{&lists[0], &lists[1], &lists[2]};
  rules::CombineResult result = rules::combine_lists(inputs, rules::voice_bias(3), out, kernels());
  ASSERT_FALSE(out.close());
  EXPECT_EQ(result.samples, 10000);
  EXPECT_EQ(result.lists[2].records, 9000);
  std::vector<int> combined(expected.begin(), expected.end());
  EXPECT_TRUE(dir.read("out") == samples_of(combined));
}

// Bytes that the disk gives up to `good` of them, a block of `block` bytes
// at a time, and then fails to read: the rest of the file is there, but
// cannot be had. With `good` past their end, they read to the end.
class FailingBytes final : public rules::BlockReader {
 public:
  FailingBytes(std::string_view bytes, std::size_t good, std::size_t block)
      : BlockReader(&fill_next), bytes_(bytes), good_(good), block_(block) {
    restart(bytes_.data());
  }

 private:
  static bool fill_next(BlockReader& reader) {
    auto& self = static_cast<FailingBytes&>(reader);
    const auto at = static_cast<std::size_t>(self.next_offset());
    const std::size_t until = std::min(self.good_, self.bytes_.size());
    if (at >= until) {
      self.set_empty();
      if (at >= self.good_) self.set_failed();
      return false;
    }
    const std::size_t size = std::min(self.block_, until - at);
    self.set_block(self.bytes_.data() + at, self.bytes_.data() + at + size, static_cast<std::int64_t>(at));
    return true;
  }

  std::string_view bytes_;
  std::size_t good_;
  std::size_t block_;
};

// A list whose reading fails part way is broken, wherever the failure falls
// (between records, inside a number, at a block's end, in the first of the
// lists or another), and the step it fails in is not summed from a number cut
// short: the samples before it are those of the lists as written.
TEST_P(CombiningOnEveryPath, TakesAListThatFailsToBeReadForBroken) {
  struct Case {
    const char* name;
    std::size_t failing;  // the list whose reading fails
    std::size_t good;     // the bytes it gives first
    std::size_t block;
  };
  // Records of 7 bytes: record j (from 0) takes bytes [7 j, 7 j + 7).
  const Case cases[] = {
      {"list 1, between records", 0, 7 * 5000, 4096},
      {"list 1, inside a number", 0, 7 * 5000 + 3, 4096},
      {"list 2, inside a number", 1, 7 * 3000 + 2, 4096},
      {"list 3, at a block's end inside a number", 2, 4096 * 3, 4096},
      {"list 2, in its first block", 1, 100, 65536},
  };
  constexpr int records = 10000;
  std::vector<std::string> texts(3);
  for (int j = 0; j < records; ++j) {
    texts[0] += std::to_string(30000 + j % 1000) + " \n";
    texts[1] += std::to_string(33000 + j % 700) + " \n";
    texts[2] += std::to_string(32768 + j % 300) + " \n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<FailingBytes>> readers;
    std::vector<rules::BlockReader*> inputs;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t good = k == c.failing ? c.good : std::string::npos;
      readers.push_back(std::make_unique<FailingBytes>(texts[k], good, c.block));
      inputs.push_back(readers.back().get());
    }
    RunDir dir;
    effects::Writer out;
    ASSERT_FALSE(out.create(dir.path_of("out").c_str()));
    rules::CombineResult result = rules::combine_lists(inputs, rules::voice_bias(3), out, kernels());
    ASSERT_FALSE(out.close());
    EXPECT_THAT(result.broken, ElementsAre(c.failing));
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(result.lists[k].broken, k == c.failing) << "list " << k + 1;
    // Whole records before the failure, as many as its bytes hold.
    const auto whole = static_cast<std::int64_t>(c.good / 7);
    EXPECT_EQ(result.lists[c.failing].records, whole);
    const std::string written = dir.read("out");
    for (std::int64_t j = 0; j < std::min<std::int64_t>(whole, result.samples); ++j) {
      int expected = 30000 + j % 1000 + 33000 + j % 700 + 32768 + j % 300 - 65536;
      ASSERT_EQ(written.substr(2 * j, 2), samples_of({expected})) << "step " << j;
    }
  }
}

// The start of a piece that cannot be read to its end is no start.
TEST(PlainCombining, CopiesNoStartThatFailsToBeRead) {
  const std::string start = header_of(3) + samples_of({32768, 32769, 32770});
  for (std::size_t good : {std::size_t{10}, std::size_t{44}, start.size() - 1}) {
    SCOPED_TRACE(good);
    FailingBytes from(start, good, 16);
    RunDir dir;
    effects::Writer out;
    ASSERT_FALSE(out.create(dir.path_of("out").c_str()));
    effects::PieceStart copied;
    EXPECT_FALSE(effects::copy_piece_start(from, out, copied));
  }
}

// The start's first 44 bytes are noted whole, however its blocks fall: a
// block that ends short of the header's last byte included.
TEST(PlainCombining, NotesTheWholeHeaderOfAStart) {
  std::string start;
  for (int i = 1; i <= 50; ++i) start += static_cast<char>(i);
  for (std::size_t block : {std::size_t{1}, std::size_t{16}, std::size_t{43}, std::size_t{44}, std::size_t{64}}) {
    SCOPED_TRACE(block);
    FailingBytes from(start, std::string::npos, block);
    RunDir dir;
    effects::Writer out;
    ASSERT_FALSE(out.create(dir.path_of("out").c_str()));
    effects::PieceStart copied;
    EXPECT_TRUE(effects::copy_piece_start(from, out, copied));
    ASSERT_FALSE(out.close());
    EXPECT_EQ(copied.bytes, 50);
    EXPECT_EQ(std::string(copied.header.begin(), copied.header.end()), start.substr(0, 44));
    EXPECT_EQ(dir.read("out"), start);
  }
}

// The two-file reader's inputs alike: either one failing is broken.
TEST_P(CombiningOnEveryPath, TheTwoFileReaderTakesAnInputThatFailsForBroken) {
  const std::string first = list_of({32768, 32768, 32768, 32768});
  const std::string second = list_of({32768, 32768});
  for (std::size_t failing : {0, 1}) {
    SCOPED_TRACE(failing == 0 ? "the first" : "the second");
    FailingBytes one(first, failing == 0 ? 10 : std::string::npos, 4);
    FailingBytes two(second, failing == 1 ? 3 : std::string::npos, 4);
    RunDir dir;
    effects::Writer out;
    ASSERT_FALSE(out.create(dir.path_of("out").c_str()));
    rules::CombineResult result = rules::add_byte_per_record(one, two, out, kernels());
    EXPECT_THAT(result.broken, ElementsAre(failing));
  }
}

}  // namespace
