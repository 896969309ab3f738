// The combiner and the two-file reader, run as built programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <random>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "effects/file_io.h"
#include "effects/piece_start.h"
#include "rules/combiner.h"
#include "rules/encoding.h"
#include "rules/wav_header.h"
#include "rules/names.h"
#include "tests/support/every_path.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/worked_examples.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::hex;
using testing_support::header_of;
using testing_support::list_of;
using testing_support::RunDir;
namespace worked = testing_support::worked;

// Offset values as the signed 16-bit little-endian samples of orvek.wav.
std::string samples_of(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) {
    auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(v - 32768));
    bytes += static_cast<char>(sample & 0xff);
    bytes += static_cast<char>(sample >> 8);
  }
  return bytes;
}

const std::string kept_line = " is left as it was; the voice files and sample lists are kept\n";

struct CombineCase {
  const char* name;
  std::vector<std::string> lists;  // list k of set (empty, 3)
  std::vector<int> combined;
  int status;
  std::string errors;
};

TEST(Combiner, SumsTheListsStepByStep) {
  const CombineCase cases[] = {
      {"three voices",
       {list_of(worked::three_voices.lists[0]), list_of(worked::three_voices.lists[1]),
        list_of(worked::three_voices.lists[2])},
       {worked::three_voices.combined.begin(), worked::three_voices.combined.end()}, 0, ""},
      {"records of different widths meet in their own step",
       {list_of({9999, 9999, 9999}), list_of({12345, 12345, 12345}), list_of({50000, 50000, 50000})},
       {6808, 6808, 6808}, 0, ""},
      {"widths changing record by record",
       {list_of({9, 99999, 10, 65535}), list_of({32768, 5, 64000, 0}), list_of({32768, 100, 2000, 32768})},
       {9, 34568, 474, 32767}, 0, ""},
      {"a shorter list keeps its last value",
       {list_of({32768, 32768, 32768}), list_of({32768, 40000}), list_of({32768, 32768, 32768})},
       {32768, 40000, 40000}, 0,
       "vostrel3: zent2de3 ends 1 sample (0.023 ms) before zent1de3; its last sample, 40000, is held\n"},
      {"an empty list stands at the zero line",
       {list_of({32768, 32868}), "", list_of({32768, 32768, 32768})}, {32768, 32868}, 0,
       "vostrel3: zent2de3 has no samples, zent1de3 has 2 samples (0.045 ms); it stands at the zero line 32768 throughout\n"
       "vostrel3: zent3de3 goes on 1 sample (0.023 ms) after zent1de3 ends; they are left out\n"},
      {"a longer list has its surplus ignored",
       {list_of({32768}), list_of({32768, 1, 2}), list_of({32769, 3})}, {32769}, 0,
       "vostrel3: zent2de3 goes on 2 samples (0.045 ms) after zent1de3 ends; they are left out\n"
       "vostrel3: zent3de3 goes on 1 sample (0.023 ms) after zent1de3 ends; they are left out\n"},
      // 441 samples are 441 / 44100 = 0.01 s; one fewer, 440, are
      // 9.98 ms, said to two figures.
      {"a time of 441 samples is said in seconds",
       {list_of(std::vector<long long>(442, 32768)), list_of({32768}), list_of(std::vector<long long>(442, 32768))},
       std::vector<int>(442, 32768), 0,
       "vostrel3: zent2de3 ends 441 samples (0.01 s) before zent1de3; its last sample, 32768, is held\n"},
      {"a time of 440 samples in milliseconds",
       {list_of(std::vector<long long>(442, 32768)), list_of({32768, 32768}),
        list_of(std::vector<long long>(442, 32768))},
       std::vector<int>(442, 32768), 0,
       "vostrel3: zent2de3 ends 440 samples (10 ms) before zent1de3; its last sample, 32768, is held\n"},
      // More surplus than the combiner reads at once: 5000 / 44100 = 0.113 s.
      {"a surplus of more than 4096 records",
       {list_of({32768}), list_of({32768}), list_of(std::vector<long long>(5001, 32768))}, {32768}, 0,
       "vostrel3: zent3de3 goes on 5000 samples (0.11 s) after zent1de3 ends; they are left out\n"},
      {"sums beyond both ends are clipped",
       {list_of({0, 65535, 32768}), list_of({0, 65535, 32768}), list_of({0, 65535, 32768})},
       {0, 65535, 32768}, 0,
       // 3 x 0 - 65536 is 98304 below the zero line: 20 log10(98304 / 32768) = 9.5 dB;
       // 3 x 65535 - 65536 is 98301 = 3 x 32767 above it, as loud, and later.
       // The three voices stand equally far from the zero line: the first is named.
       "vostrel3: 2 samples clipped; the loudest sum is -98304, 9.5 dB over full scale, at 0 ms (sample 1), "
       "where zent1de3 swings widest, 32768 below the zero line\n"},
      {"text in list 1 ends the samples",
       {"32768 \n32800 \nx\n32768 \n", list_of({32768, 32768, 32768}), list_of({32768, 32768, 32768})},
       {32768, 32800}, 1, "vostrel3: calculzent1de3.txt:3: not a number: \"x\"\n"},
      {"text in another list keeps its last value",
       {list_of({32768, 32768, 32768}), "32768 \n32770 \n--\n", list_of({32768, 32768, 32768})},
       {32768, 32770, 32770}, 1, "vostrel3: calculzent2de3.txt:3: not a number: \"--\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("vostrel3");
    const std::string header = header_of(static_cast<std::int64_t>(c.combined.size()));
    dir.write("orvek.wav.start", header);
    for (int k = 0; k < 3; ++k) dir.write("calculzent" + std::to_string(k + 1) + "de3.txt", c.lists[k]);
    auto result = dir.run("vostrel3");
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.errors, c.errors);
      EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header + samples_of(c.combined)));
      EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
      EXPECT_THAT(dir.list(), ElementsAre("orvek.wav", "vostrel3"));
    } else {
      // Even with every sample its header claims, a piece made from a broken
      // list is not complete.
      EXPECT_EQ(result.errors, c.errors + "vostrel3: orvek.wav" + kept_line);
      EXPECT_FALSE(dir.exists("orvek.wav"));
      EXPECT_TRUE(dir.opener_calls().empty());
      EXPECT_THAT(dir.list(), ElementsAre("calculzent1de3.txt", "calculzent2de3.txt", "calculzent3de3.txt",
                                          "orvek.wav.start", "vostrel3"));
    }
  }
}

// Run by hand, the combiner appends to what orvek.wav holds; the piece is
// complete when the header's count is reached, and orvek.wav is replaced
// whole, so a link to the file it started from keeps it.
TEST(Combiner, RunByHandCompletesWhatOrvekWavHolds) {
  RunDir dir;
  dir.add_program("evostrel1");
  const std::string begun = header_of(3) + samples_of({32768});
  dir.write("orvek.wav", begun);
  std::filesystem::create_hard_link(dir.path_of("orvek.wav"), dir.path_of("begun.wav"));
  dir.write("ecalculzent1de1.txt", list_of({32769, 32770}));
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(3) + samples_of({32768, 32769, 32770})));
  EXPECT_EQ(dir.read("begun.wav"), begun);
}

// ... and lists that would overrun the header's count make no piece: what
// orvek.wav already holds is told, not the template's count.
TEST(Combiner, RunByHandRefusesListsBeyondTheHeadersCount) {
  RunDir dir;
  dir.add_program("evostrel1");
  const std::string begun = header_of(3) + samples_of({32768});
  dir.write("orvek.wav", begun);
  dir.write("ecalculzent1de1.txt", list_of({32769, 32770, 32771}));
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, testing::StartsWith("evostrel1: orvek.wav already holds 1 sample"));
  EXPECT_THAT(result.errors, HasSubstr(" of the 3 its header claims; the lists held 3 more\n"));
  EXPECT_EQ(dir.read("orvek.wav"), begun);
  EXPECT_TRUE(dir.exists("ecalculzent1de1.txt"));
}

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

TEST(Combiner, EncodesOneVoiceWithoutBias) {
  RunDir dir;
  dir.add_program("evostrel1");
  dir.write("orvek.wav.start", header_of(5));
  dir.write("ecalculzent1de1.txt", list_of({32768, 32769, 0, 32767, 65535}));
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(5)) + " " + worked::encoded({32768, 32769, 0, 32767, 65535}));
}

// The clip warning says how far over full scale the loudest sum went, so
// that the voices can be made that much quieter: 41234 above the zero line
// is 20 log10(41234 / 32767) = 2.0 dB over.
TEST(Combiner, SaysHowMuchTheLoudestSumIsOverFullScale) {
  RunDir dir;
  dir.add_program("evostrel1");
  dir.write("orvek.wav.start", header_of(4));
  dir.write("ecalculzent1de1.txt", list_of({32768 + 41234, 32768 + 33000, 60000, 32768 - 32768}));
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "evostrel1: 2 samples clipped; the loudest sum is 41234, 2.0 dB over full scale, at 0 ms (sample 1)\n");
}

// The clip warning names where the loudest sum is and, of two voices or
// more, the voice that swings widest there: the voice to make quieter.
// Loudest is farthest over full scale, 32767 above the zero line and 32768
// below it (the range of a 16-bit sample): +32957 is 20 log10(32957 / 32767)
// = 0.050 dB over, printed 0.1, and -32957 is 20 log10(32957 / 32768) = 0.050
// dB over too, but 0.04995, printed 0.0. Of equally loud sums the first is
// named, and of voices equally far from the zero line the lower voice.
TEST(Combiner, NamesTheLoudestSumAndTheVoiceThatSwingsWidestThere) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::vector<long long>> lists;
    std::string errors;
  };
  // Two equally loud sums, voices 1 and 2 at step 10 and voices 2 and 3 at
  // step 4100, in the combiner's next batch of 4096 steps.
  std::vector<std::vector<long long>> apart(3, std::vector<long long>(5000, 32768));
  apart[0][10] = apart[1][10] = 62000;
  apart[1][4100] = apart[2][4100] = 62000;
  // The same with a louder sum at step 4500: 65000 + 65000 + 32768 - 65536
  // is 64464 above the zero line (5.88 dB), 4500 / 44100 s in.
  auto louder_later = apart;
  louder_later[1][4500] = louder_later[2][4500] = 65000;
  const Case cases[] = {
      // Step 2 sums to 40000 + 50000 + 45000 - 65536, 36696 above the zero
      // line (0.98 dB); voice 2 stands 50000 - 32768 above it.
      {"the widest voice where the sum is loudest", "vostrel3",
       {{32768, 40000, 32768}, {32768, 50000, 60000}, {32768, 45000, 32768}},
       "vostrel3: 1 sample clipped; the loudest sum is 36696, 1.0 dB over full scale, at 0.023 ms (sample 2), "
       "where zent2de3 swings widest, 17232 above the zero line\n"},
      // Steps 1 and 3 both sum to 34464 above the zero line (0.44 dB).
      {"two equally loud sums: the first", "vostrel3",
       {{40000, 32768, 60000}, {32768, 32768, 32768}, {60000, 32768, 40000}},
       "vostrel3: 2 samples clipped; the loudest sum is 34464, 0.4 dB over full scale, at 0 ms (sample 1), "
       "where zent3de3 swings widest, 27232 above the zero line\n"},
      // 62000 + 62000 + 32768 - 65536 is 58464 above the zero line (5.03 dB),
      // at step 11 (0.23 ms) and again at step 4101.
      {"equal sums in two batches, equal voices at each", "vostrel3", apart,
       "vostrel3: 2 samples clipped; the loudest sum is 58464, 5.0 dB over full scale, at 0.23 ms (sample 11), "
       "where zent1de3 swings widest, 29232 above the zero line\n"},
      {"the loudest in a later batch", "vostrel3", louder_later,
       "vostrel3: 3 samples clipped; the loudest sum is 64464, 5.9 dB over full scale, at 0.10 s (sample 4501), "
       "where zent2de3 swings widest, 32232 above the zero line\n"},
      {"+32957 is 0.1 dB over", "evostrel1", {{32768 + 32957}},
       "evostrel1: 1 sample clipped; the loudest sum is 32957, 0.1 dB over full scale, at 0 ms (sample 1)\n"},
      {"-32957 is 0.0 dB over", "evostrel1", {{32768 - 32957}},
       "evostrel1: 1 sample clipped; the loudest sum is -32957, 0.0 dB over full scale, at 0 ms (sample 1)\n"},
      {"+32957 is louder than -32957 before it", "evostrel1", {{32768 - 32957, 32768 + 32957}},
       "evostrel1: 2 samples clipped; the loudest sum is 32957, 0.1 dB over full scale, at 0.023 ms (sample 2)\n"},
      // 65535 and 0 are full scale and not clipped; 65536 is, by 0.0003 dB.
      {"full scale is 32767 above and 32768 below", "evostrel1", {{65535, 0, 65536}},
       "evostrel1: 1 sample clipped; the loudest sum is 32768, 0.0 dB over full scale, at 0.045 ms (sample 3)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program(c.program);
    const rules::Set set = rules::program_named(c.program)->set;
    dir.write("orvek.wav.start", header_of(static_cast<std::int64_t>(c.lists[0].size())));
    for (int k = 1; k <= set.voice_count; ++k) dir.write(set.sample_list(k).view(), list_of(c.lists[k - 1]));
    auto result = dir.run(c.program);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.errors);
  }
}

// A run of a set with one voice far too loud: its curve builder names its
// line, and the combiner names it as the voice that swings widest.
TEST(Combiner, AVoiceTooLoudIsNamedInARun) {
  RunDir dir;
  dir.add_set_programs({"", 3});
  testing_support::add_voice_generator(dir, "zent1de3", "32768 1\\n33768 1\\n32768 1\\n");
  testing_support::add_voice_generator(dir, "zent2de3", "32768 1\\n82219 1\\n32768 1\\n");
  testing_support::add_voice_generator(dir, "zent3de3", "32768 1\\n31768 1\\n32768 1\\n");
  auto result = dir.run("zent3gimra");
  EXPECT_EQ(result.status, 0);
  // The sum at step 2 is 33768 + 82219 + 31768 - 65536, 49451 above the zero
  // line: 20 log10(49451 / 32767) = 3.6 dB over full scale.
  EXPECT_EQ(result.errors,
            "forlenZent2de3: zent2de3.kvl:2: amplitude 82219 is beyond 0 to 65535; the sum of the set's 3 voices "
            "must stay within 0 to 65535: keep each within 10922 of the zero line 32768\n"
            "vostrel3: 1 sample clipped; the loudest sum is 49451, 3.6 dB over full scale, at 0.023 ms (sample 2), "
            "where zent2de3 swings widest, 49451 above the zero line\n");
  EXPECT_TRUE(dir.exists("orvek.wav"));
}

TEST(Combiner, KnowsTheVoiceBiasOfEachSet) {
  EXPECT_EQ(rules::voice_bias(10), 294912);
  EXPECT_EQ(rules::voice_bias(3), 65536);
  EXPECT_EQ(rules::voice_bias(1), 0);
  RunDir dir;
  dir.add_program("evostrel10");
  for (int k = 1; k <= 10; ++k) {
    dir.write("ecalculzent" + std::to_string(k) + "de10.txt", list_of({32768, 32768 + k}));
  }
  dir.write("orvek.wav.start", header_of(2));
  EXPECT_EQ(dir.run("evostrel10").status, 0);
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(2) + samples_of({32768, 32768 + 55})));
}

// Every file any set or the two-voice naming uses.
std::vector<std::string> every_run_file() {
  std::vector<std::string> names{"orvek.wav", "tolvar.txt", "tolvarbase.wav", "zent2.kvl",
                                 "calculzent1.txt", "calculzent2.txt", "calculzent3.txt"};
  for (const auto& set : rules::all_sets) {
    for (int k = 1; k <= set.voice_count; ++k) {
      names.emplace_back(set.voice_file(k).view());
      names.emplace_back(set.sample_list(k).view());
    }
  }
  return names;
}

TEST(Combiner, DeletesOnlyItsOwnSetsIntermediates) {
  for (const auto& set : rules::all_sets) {
    SCOPED_TRACE(set.combiner().c_str());
    RunDir dir;
    std::string combiner(set.combiner().view());
    dir.add_program(combiner);
    std::vector<std::string> kept{combiner};
    for (const auto& name : every_run_file()) {
      dir.write(name, list_of({32768}));
      bool own = false;
      for (int k = 1; k <= set.voice_count; ++k) {
        own = own || name == set.voice_file(k).view() || name == set.sample_list(k).view();
      }
      if (!own) kept.push_back(name);
    }
    dir.write("orvek.wav.start", header_of(1));
    std::sort(kept.begin(), kept.end());
    auto result = dir.run(combiner);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.list(), kept);
    EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
  }
}

// Without every list there is no piece: a partial sum would be another one.
// orvek.wav stays the last complete piece, and what it takes to make the new
// one stays too.
TEST(Combiner, KeepsEverythingWhenAListIsMissing) {
  RunDir dir;
  dir.add_program("vostrel3");
  const std::string last_piece = header_of(1) + samples_of({32800});
  dir.write("orvek.wav", last_piece);
  dir.write("orvek.wav.start", header_of(1));
  dir.write("zent1de3.kvl", "32768 1\n");
  dir.write("calculzent1de3.txt", list_of({32768}));
  dir.write("calculzent3de3.txt", list_of({32768}));
  auto result = dir.run("vostrel3");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "vostrel3: cannot open calculzent2de3.txt: No such file or directory\n"
                           "vostrel3: orvek.wav" + kept_line);
  EXPECT_EQ(dir.read("orvek.wav"), last_piece);
  EXPECT_THAT(dir.list(), ElementsAre("calculzent1de3.txt", "calculzent3de3.txt", "orvek.wav", "orvek.wav.start",
                                      "vostrel3", "zent1de3.kvl"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// A cut piece never takes the name: what it takes to make it again stays,
// and nothing is opened.
TEST(Combiner, KeepsEverythingWhenTheOutputCannotBeWrittenInFull) {
  RunDir dir;
  dir.add_program("evostrel1");
  const std::string last_piece = header_of(1) + samples_of({32800});
  dir.write("orvek.wav", last_piece);
  dir.write("orvek.wav.start", header_of(1000));
  dir.write("ecalculzent1de1.txt", list_of(std::vector<long long>(1000, 32768)));
  dir.write("ezent1de1.kvl", "32768 1000");
  auto result = dir.run_with_full_disk("evostrel1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "evostrel1: cannot write orvek.wav: File too large\nevostrel1: orvek.wav" + kept_line);
  EXPECT_EQ(dir.read("orvek.wav"), last_piece);
  EXPECT_THAT(dir.list(),
              ElementsAre("ecalculzent1de1.txt", "evostrel1", "ezent1de1.kvl", "orvek.wav", "orvek.wav.start"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// The disk fails under a file part way through it, past its first block: a
// piece made from what could be read would lack samples, or have them
// shifted, so the combiner names the file and makes no piece.
TEST(Combiner, MakesNoPieceOfAFileThatCannotBeReadToItsEnd) {
  // Every read from byte 65536 on fails, and only the file of each case is
  // longer than that: a list of 10000 records of 7 bytes, or a start that
  // holds 33000 samples already, with the lists holding the rest.
  constexpr int failing_from = 65536;
  const std::string long_list = list_of(std::vector<long long>(10000, 65536));
  const std::string short_list = list_of(std::vector<long long>(10000, 0));
  struct Case {
    const char* name;
    std::string start;
    std::vector<std::string> lists;
    std::string unreadable;
  };
  const Case cases[] = {
      {"the start", header_of(33000 + 100) + samples_of(std::vector<int>(33000, 32768)),
       {list_of(std::vector<long long>(100, 65536)), list_of(std::vector<long long>(100, 0)),
        list_of(std::vector<long long>(100, 0))},
       "orvek.wav.start"},
      {"list 1", header_of(10000), {long_list, short_list, short_list}, "calculzent1de3.txt"},
      {"list 2", header_of(10000), {short_list, long_list, short_list}, "calculzent2de3.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("vostrel3");
    const std::string last_piece = header_of(1) + samples_of({32800});
    dir.write("orvek.wav", last_piece);
    dir.write("orvek.wav.start", c.start);
    for (int k = 0; k < 3; ++k) dir.write("calculzent" + std::to_string(k + 1) + "de3.txt", c.lists[k]);
    ASSERT_GT(dir.read(c.unreadable).size(), static_cast<std::size_t>(failing_from));
    auto result = dir.run_line("exec '" ORVEK_BINARY_DIR "/tests/failing-reads' " + std::to_string(failing_from) +
                               " ./vostrel3");
    if (result.status == 126) GTEST_SKIP() << result.errors;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "vostrel3: cannot read " + c.unreadable + ": Input/output error\nvostrel3: orvek.wav" + kept_line);
    EXPECT_EQ(dir.read("orvek.wav"), last_piece);
    EXPECT_THAT(dir.list(), ElementsAre("calculzent1de3.txt", "calculzent2de3.txt", "calculzent3de3.txt",
                                        "orvek.wav", "orvek.wav.start", "vostrel3"));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

// Without an opener on the search path there is nothing to open the file
// with, and nothing to say about it.
TEST(Combiner, SkipsAnOpenerThatIsNotThere) {
  RunDir dir;
  dir.add_program("evostrel1");
  dir.write("ecalculzent1de1.txt", list_of({32768}));
  dir.write("orvek.wav.start", header_of(1));
  std::filesystem::remove(dir.opener_path());
  auto result = dir.run("evostrel1");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.read("orvek.wav"), header_of(1) + samples_of({32768}));
}

// A start that is not a header the driver makes (mono, 16-bit, 44,100 Hz,
// with a RIFF size that fits its data size) is no start of a piece.
TEST(Combiner, RefusesAStartThatIsNoHeaderOfAPiece) {
  struct Case {
    const char* name;
    std::size_t at;  // the byte of header_of(1) changed
    char to;
  };
  const std::string ours = header_of(1);
  const Case cases[] = {{"a RIFF size 2 too large", 4, static_cast<char>(ours[4] + 2)},
                        {"two channels", 22, 2},
                        {"8-bit samples", 34, 8},
                        {"RIFX", 3, 'X'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_program("evostrel1");
    dir.write("ecalculzent1de1.txt", list_of({32768}));
    std::string start = ours;
    start[c.at] = c.to;
    dir.write("orvek.wav.start", start);
    dir.write("orvek.wav", "old");
    auto result = dir.run("evostrel1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "evostrel1: orvek.wav.start does not start with a WAV header; run ezent1gimra to make the piece\n"
              "evostrel1: orvek.wav" + kept_line);
    EXPECT_EQ(dir.read("orvek.wav"), "old");
    EXPECT_EQ(dir.read("orvek.wav.start"), start);
    EXPECT_TRUE(dir.exists("ecalculzent1de1.txt"));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

// The opener is looked for as the shell looks for it: a folder of that name
// is no opener, and an empty entry of PATH is the working directory.
TEST(Combiner, FindsTheOpenerWhereTheShellWould) {
  for (bool in_working_directory : {false, true}) {
    SCOPED_TRACE(in_working_directory ? "in the working directory" : "a folder named xdg-open");
    RunDir dir;
    dir.add_program("evostrel1");
    dir.write("ecalculzent1de1.txt", list_of({32768}));
    dir.write("orvek.wav.start", header_of(1));
    std::filesystem::remove(dir.opener_path());
    if (in_working_directory) {
      dir.write_script("xdg-open", "echo \"$@\" > opened");
    } else {
      std::filesystem::create_directory(dir.opener_path());
    }
    auto result = dir.run_line(in_working_directory ? "PATH=\":$PATH\" exec ./evostrel1" : "exec ./evostrel1");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.read("orvek.wav"), header_of(1) + samples_of({32768}));
    EXPECT_EQ(dir.exists("opened") ? dir.read("opened") : "", in_working_directory ? "orvek.wav\n" : "");
  }
}

// With an earlier piece there and without one.
TEST(Combiner, KeepsEverythingInAReadOnlyDirectory) {
  if (geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0) {
    GTEST_SKIP() << "a read-only mount needs root and mount namespaces";
  }
  for (bool earlier_piece : {true, false}) {
    SCOPED_TRACE(earlier_piece ? "an earlier piece" : "no piece yet");
    RunDir dir;
    dir.add_program("vostrel3");
    for (int k = 1; k <= 3; ++k) dir.write("calculzent" + std::to_string(k) + "de3.txt", list_of({32768}));
    if (earlier_piece) dir.write("orvek.wav", "old");
    dir.write("orvek.wav.start", header_of(1));
    auto result = dir.run_in_read_only_directory("vostrel3");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "vostrel3: cannot create orvek.wav: Read-only file system\nvostrel3: orvek.wav" + kept_line);
    EXPECT_EQ(dir.exists("orvek.wav") ? dir.read("orvek.wav") : "none", earlier_piece ? "old" : "none");
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

// Where the piece starts, or where it goes, is no regular file.
TEST(Combiner, RefusesWhatIsNoRegularFile) {
  for (bool with_start : {false, true}) {
    SCOPED_TRACE(with_start ? "a started piece beside it" : "run by hand");
    RunDir dir;
    dir.add_program("evostrel1");
    dir.write("ecalculzent1de1.txt", list_of({32768}));
    if (with_start) dir.write("orvek.wav.start", header_of(1));
    std::filesystem::create_directory(dir.path_of("orvek.wav"));
    auto result = dir.run("evostrel1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "evostrel1: orvek.wav is not a regular file\nevostrel1: orvek.wav" + kept_line);
    EXPECT_TRUE(dir.exists("ecalculzent1de1.txt"));
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

TEST(TwoFileReader, AddsTheByteAtEachRecordsNumber) {
  const auto& example = worked::two_file_reader;
  RunDir dir;
  dir.add_program("lit");
  dir.write("calculzent1.txt", list_of(example.first));
  dir.write("calculzent2.txt", list_of(example.second));
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(hex(dir.read("orvek.wav")), example.bytes);
  // A second run appends again and deletes nothing.
  EXPECT_EQ(dir.run("lit").status, 0);
  EXPECT_EQ(hex(dir.read("orvek.wav")), std::string(example.bytes) + " " + example.bytes);
  EXPECT_THAT(dir.list(), ElementsAre("calculzent1.txt", "calculzent2.txt", "lit", "orvek.wav"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// A WAV header in front of what lit appends to is brought up to date, and
// the file is replaced whole: a link to the old one keeps it.
TEST(TwoFileReader, KeepsTheSizesOfAHeaderInFrontTrue) {
  struct Case {
    int held;  // samples behind the header already
    const char* riff;
  };
  // RIFF size 44 + 6 - 8 = 42 (2A), data size 6; a bare header: 40 (28), 4.
  for (const Case c : {Case{1, "52 49 46 46 2A 00 00 00"}, Case{0, "52 49 46 46 28 00 00 00"}}) {
    SCOPED_TRACE(std::to_string(c.held) + " samples held");
    RunDir dir;
    dir.add_program("lit");
    const std::string held = c.held ? samples_of({32768}) : "";
    const std::string old = header_of(c.held) + held;
    dir.write("orvek.wav", old);
    std::filesystem::create_hard_link(dir.path_of("orvek.wav"), dir.path_of("old.wav"));
    dir.write("calculzent1.txt", list_of(worked::two_file_reader.first));
    dir.write("calculzent2.txt", list_of(worked::two_file_reader.second));
    auto result = dir.run("lit");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(hex(dir.read("orvek.wav").substr(0, 8)), c.riff);
    EXPECT_EQ(hex(dir.read("orvek.wav")), hex(header_of(c.held + 2) + held) + " " + worked::two_file_reader.bytes);
    EXPECT_EQ(dir.read("old.wav"), old);
  }
  // Without a header in front there are no sizes to keep: what is there,
  // shorter than a header or as long and an odd number of bytes, is kept as
  // it was, and the samples follow it.
  for (const std::string& old : {std::string("old"), std::string(45, 'x')}) {
    SCOPED_TRACE(std::to_string(old.size()) + " bytes of no header");
    RunDir dir;
    dir.add_program("lit");
    dir.write("orvek.wav", old);
    dir.write("calculzent1.txt", list_of(worked::two_file_reader.first));
    dir.write("calculzent2.txt", list_of(worked::two_file_reader.second));
    auto result = dir.run("lit");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(hex(dir.read("orvek.wav")), hex(old) + " " + worked::two_file_reader.bytes);
  }
}

// A header in front of an odd number of bytes can tell no true length: lit
// appends nothing to it.
TEST(TwoFileReader, LeavesAHeaderBeforeAStrayByteAsItWas) {
  RunDir dir;
  dir.add_program("lit");
  const std::string old = header_of(1) + samples_of({32768}) + "x";
  dir.write("orvek.wav", old);
  dir.write("calculzent1.txt", list_of({32768}));
  dir.write("calculzent2.txt", list_of({32768}));
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "lit: orvek.wav holds a stray byte after its samples; it is left as it was\n");
  EXPECT_EQ(dir.read("orvek.wav"), old);
  EXPECT_FALSE(dir.exists("orvek.wav.part"));
}

TEST(TwoFileReader, TakesMinusOnePastTheSecondFilesEnd) {
  RunDir dir;
  dir.add_program("lit");
  dir.write("calculzent1.txt", list_of({32768, 32768, 32768, 0}));
  dir.write("calculzent2.txt", "ab");
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 0);
  // The fourth sample, 3 / 44100 s in.
  EXPECT_EQ(result.errors,
            "lit: 1 sample clipped; the loudest sum is -32769, 0.0 dB over full scale, at 0.068 ms (sample 4)\n");
  EXPECT_EQ(hex(dir.read("orvek.wav")), hex(samples_of({32768 + 'b', 32767, 32767, 0})));
}

TEST(TwoFileReader, ReportsMissingInputsAndAppendsNothing) {
  RunDir dir;
  dir.add_program("lit");
  dir.write("orvek.wav", "old");
  dir.write("calculzent2.txt", "1");
  auto result = dir.run("lit");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "lit: cannot open calculzent1.txt: No such file or directory\n");
  EXPECT_EQ(dir.read("orvek.wav"), "old");
}

}  // namespace
