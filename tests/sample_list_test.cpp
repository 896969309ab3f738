// Sample lists: reading them in batches through every fast path, and writing
// records of every width, with block ends put everywhere.
#include "rules/sample_list.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/file_io.h"
#include "rules/fast/sample_list.h"
#include "rules/kernels.h"
#include "rules/transition.h"
#include "tests/support/every_path.h"
#include "tests/support/exponentials.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"

namespace {

using rules::Scan;
using testing_support::list_of;
using testing_support::RunDir;

struct Read {
  std::vector<std::int32_t> samples;
  Scan last = Scan::number;
  std::string failure;
};

// Reads `text` with `read_samples` in batches of the given sizes, then in
// large ones to the end.
Read read_list_with(rules::ReadSamples read_samples, const std::string& text, std::size_t block_size,
                    std::vector<std::size_t> batches = {}) {
  effects::Reader reader(block_size);
  reader.open_memory("list.txt", text);
  Read result;
  for (std::size_t round = 0;; ++round) {
    std::size_t want = round < batches.size() ? batches[round] : 4096;
    std::size_t at = result.samples.size();
    result.samples.resize(at + want);
    std::size_t got = read_samples(reader, result.samples.data() + at, want, result.last);
    EXPECT_LE(got, want);
    result.samples.resize(at + std::min(got, want));
    if (got < want) break;
  }
  if (result.last != Scan::end) result.failure = reader.failure().text;
  return result;
}

// Mostly five-digit records, as audio near the zero line gives, with others
// of every width among them.
std::vector<std::int32_t> audio_like(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::int32_t> samples;
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t value = 32768 + static_cast<std::int32_t>(random() % 20000) - 10000;
    switch (random() % 12) {
      case 0: value = static_cast<std::int32_t>(random() % 10000); break;
      case 1: value = 100000 + static_cast<std::int32_t>(random() % 900000); break;
      case 2: value = -static_cast<std::int32_t>(random() % 100000); break;
      case 3: value = static_cast<std::int32_t>(random()); break;
      case 4: value = 9999 + static_cast<std::int32_t>(random() % 3) * 45000; break;  // 9999, 54999, 99999
      default: break;
    }
    samples.push_back(value);
  }
  return samples;
}

// The worked examples of the formats, on the plain statements themselves.
TEST(PlainSampleList, WritesAndReadsTheWorkedExamples) {
  RunDir dir;
  effects::Writer writer;
  ASSERT_FALSE(writer.create(dir.path_of("list.txt").c_str()));
  const std::vector<std::int32_t> samples{32768, 9999, 10000, -5, 0};
  rules::write_records_plain(writer, samples.data(), samples.size());
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(dir.read("list.txt"), "32768 \n9999 \n10000 \n-5 \n0 \n");

  // "%d" skips white space of any kind and stops right after the digits.
  const std::string text = " \t32768 \n\r\n+12\v-7 x";
  effects::Reader reader;
  reader.open_memory("list.txt", text);
  std::int32_t out[4] = {};
  Scan last = Scan::number;
  EXPECT_EQ(rules::read_samples_plain(reader, out, 1, last), 1u);
  EXPECT_EQ(out[0], 32768);
  EXPECT_EQ(*reader.cursor(), ' ');
  EXPECT_EQ(rules::read_samples_plain(reader, out + 1, 3, last), 2u);
  EXPECT_EQ(last, Scan::not_a_number);
  EXPECT_EQ(out[1], 12);
  EXPECT_EQ(out[2], -7);
  EXPECT_EQ(reader.failure().text, "list.txt:3: not a number: \"x\"");
}

// The reading and the writing are checked on every path of the kernels.
class SampleListOnEveryPath : public testing_support::OnEveryPath {
 protected:
  // Reads `text` with the path's reading.
  Read read_list(const std::string& text, std::size_t block_size, std::vector<std::size_t> batches = {}) {
    return read_list_with(kernels().read_samples, text, block_size, std::move(batches));
  }

  // What the path's reading reads of `text`, checked against the plain reading.
  void expect_read_as_plain(const std::string& text, std::size_t block_size, std::vector<std::size_t> batches = {}) {
    Read fast = read_list(text, block_size, batches);
    Read plain = read_list_with(rules::read_samples_plain, text, block_size, batches);
    ASSERT_EQ(fast.samples, plain.samples) << "blocks of " << block_size << ", " << batches.size() << " batches";
    ASSERT_EQ(fast.last, plain.last) << "blocks of " << block_size;
    ASSERT_EQ(fast.failure, plain.failure) << "blocks of " << block_size;
  }
};
INSTANTIATE_TEST_SUITE_P(Paths, SampleListOnEveryPath, testing_support::every_path(), testing_support::path_name);

// Lists of mixed widths, and of five-digit records only, which the fast
// paths take many at a time: no batch gets more records than it asked for.
TEST_P(SampleListOnEveryPath, ReadsEveryRecordAcrossBlockEndsInBatchesOfAnySize) {
  std::vector<std::int32_t> five_digits;
  for (int i = 0; i < 3000; ++i) five_digits.push_back(32768 + (i * 7919) % 6000 - 3000);
  for (const auto& samples : {audio_like(3000, 5), five_digits}) {
    std::string text = list_of(samples);
    for (std::size_t block_size : {1u, 7u, 8u, 9u, 13u, 14u, 15u, 16u, 64u, 1000u, 65536u}) {
      for (std::vector<std::size_t> batches : {std::vector<std::size_t>{}, {1, 7, 2, 100, 1, 3, 13, 9, 4, 12}}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << ", " << batches.size() << " batches");
        Read read = read_list(text, block_size, batches);
        EXPECT_EQ(read.last, Scan::end);
        EXPECT_EQ(read.samples, samples);
      }
    }
  }
}

// The end of the data cut at every byte of the last records: the stale bytes
// of the block before lie beyond it, and no fast path may take them in.
TEST_P(SampleListOnEveryPath, ReadsNothingBeyondTheEndOfTheData) {
  std::string text = list_of({32768, 32769, 12345, 54321, 99999, 10000, 1234567, 7});
  for (std::size_t block_size : {16u, 24u, 32u}) {
    for (std::size_t cut = 20; cut <= text.size(); ++cut) {
      std::string head = text.substr(0, cut);
      SCOPED_TRACE(testing::Message() << "blocks of " << block_size << ", " << cut << " bytes");
      EXPECT_EQ(read_list(head, block_size).samples, read_list(head, 1).samples);
    }
  }
}

// A byte next to the digits in a five-digit record: ':' … '?' and '/' are a
// carry or a borrow away from a digit.
TEST_P(SampleListOnEveryPath, TakesOnlyDigitsInAFiveDigitRecord) {
  for (char c : {'/', ':', ';', '<', '=', '>', '?', 'A', '\x80', '\xb9', '\0'}) {
    for (std::size_t at = 0; at < 5; ++at) {
      std::string record = "54321";
      record[at] = c;
      std::string text = "32768 \n" + record + " \n32768 \n32768 \n32768 \n";
      SCOPED_TRACE(testing::Message() << "byte " << int(c) << " at " << at);
      Read read = read_list(text, effects::default_block_size);
      std::vector<std::int32_t> expected{32768};
      if (at > 0) expected.push_back(std::stoi(record.substr(0, at)));
      EXPECT_EQ(read.samples, expected);
      std::string shown = c >= 0x20 && c < 0x7f ? record : "";
      if (!shown.empty()) {
        EXPECT_EQ(read.failure, "list.txt:2: not a number: \"" + shown + "\"");
      }
    }
  }
  // The frame itself: a five-digit record must be followed by its space.
  EXPECT_EQ(read_list("32768 \n54321\n\n7 \n", 64).samples, (std::vector<std::int32_t>{32768, 54321, 7}));
  EXPECT_EQ(read_list("32768 \n543210 \n7 \n", 64).samples, (std::vector<std::int32_t>{32768, 543210, 7}));
  EXPECT_EQ(read_list("32768 \n5432 \n7 \n", 64).samples, (std::vector<std::int32_t>{32768, 5432, 7}));
}

// Every byte of the frame around the records, replaced by text or by other
// white space, wherever it stands among sixteen records: the fast paths must
// read what a byte-by-byte reading reads, and stop where it stops.
TEST_P(SampleListOnEveryPath, TakesOnlyWhiteSpaceBetweenRecords) {
  std::string text;
  for (int i = 0; i < 16; ++i) text += std::to_string(54321 + i) + " \n";
  for (std::size_t at = 5; at < text.size(); at += 7) {
    for (std::size_t byte : {at, at + 1}) {
      for (char c : {'x', '\t', '0', '\0'}) {
        std::string changed = text;
        changed[byte] = c;
        SCOPED_TRACE(testing::Message() << "byte " << int(c) << " at " << byte);
        Read fast = read_list(changed, effects::default_block_size);
        Read plain = read_list(changed, 1);
        EXPECT_EQ(fast.samples, plain.samples);
        EXPECT_EQ(fast.failure, plain.failure);
      }
    }
  }
}

TEST_P(SampleListOnEveryPath, WritesRecordsOfEveryWidthAcrossBlockEnds) {
  std::vector<std::int32_t> samples{0,
                                    -1,
                                    9,
                                    9999,
                                    10000,
                                    32768,
                                    99999,
                                    100000,
                                    -10000,
                                    2147483647,
                                    -2147483647 - 1,
                                    -2147483647 - 1,
                                    -2147483647 - 1};
  std::vector<std::int32_t> more = audio_like(5000, 9);
  samples.insert(samples.end(), more.begin(), more.end());
  RunDir dir;
  for (std::size_t block_size : {16u, 17u, 19u, 20u, 26u, 27u, 100u, 65536u}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << block_size);
    effects::Writer writer(block_size);
    ASSERT_FALSE(writer.create(dir.path_of("list.txt").c_str()));
    // One record at a time too, so every cursor position meets a block end.
    kernels().write_records(writer, samples.data(), 20);
    for (std::size_t i = 20; i < 200; ++i) kernels().write_records(writer, &samples[i], 1);
    kernels().write_records(writer, samples.data() + 200, samples.size() - 200);
    ASSERT_FALSE(writer.close());
    EXPECT_TRUE(dir.read("list.txt") == list_of(samples));
  }
}

// Every sample of five digits, and the widths beside them at every place in
// the groups of eight and sixteen that the writing takes at once, written in
// one call and in calls of eight, so that a batch holds one sample of another
// width.
TEST_P(SampleListOnEveryPath, WritesEverySampleAsItsDecimalRecord) {
  std::vector<std::int32_t> samples;
  for (std::int32_t v = 9990; v <= 100010; ++v) samples.push_back(v);
  for (std::int32_t v : {-99999, -10000, -1, 0, 1, 999, 1000, 9999, 65535, 65536, 100000, 999999, 2147483647}) {
    samples.insert(samples.end(), {v, 32768, 32768, 32768, 32768, 32768, 32768, 32768});
  }
  RunDir dir;
  for (std::size_t shift = 0; shift < 16; ++shift) {
    SCOPED_TRACE(testing::Message() << shift << " records before");
    std::vector<std::int32_t> shifted(shift, 12345);
    shifted.insert(shifted.end(), samples.begin(), samples.end());
    for (std::size_t call : {shifted.size(), std::size_t{8}}) {
      effects::Writer writer;
      ASSERT_FALSE(writer.create(dir.path_of("list.txt").c_str()));
      for (std::size_t at = 0; at < shifted.size(); at += call) {
        kernels().write_records(writer, shifted.data() + at, std::min(call, shifted.size() - at));
      }
      ASSERT_FALSE(writer.close());
      EXPECT_TRUE(dir.read("list.txt") == list_of(shifted)) << "in calls of " << call;
    }
  }
}

}  // namespace

namespace {

std::vector<std::int32_t> five_digit_samples(std::size_t count) {
  std::vector<std::int32_t> samples;
  for (std::size_t i = 0; i < count; ++i) samples.push_back(10000 + static_cast<std::int32_t>(i * 7919 % 90000));
  return samples;
}

// Blocks of every size from 1 to well past the 58 bytes that the widest
// step looks at, so that records straddle block ends at every byte.
TEST_P(SampleListOnEveryPath, ReadsAsThePlainRuleInBlocksOfEverySize) {
  skip_the_plain_path();
  const std::string lists[] = {list_of(five_digit_samples(200)), list_of(audio_like(300, 3)),
                               list_of(five_digit_samples(40)) + "12 \n" + list_of(five_digit_samples(30))};
  for (const std::string& text : lists) {
    for (std::size_t block_size = 1; block_size <= 72; ++block_size) {
      expect_read_as_plain(text, block_size);
      expect_read_as_plain(text, block_size, {1, 7, 2, 9, 1, 3, 8, 16, 4, 5});
    }
  }
}

// Every byte value in every place of a record's frame (the " \n" before it,
// its five digits, the space after it), for records at every lane of the
// steps that take eight, four, two and one at a time.
TEST_P(SampleListOnEveryPath, ReadsAsThePlainRuleWithAnyByteInAFrame) {
  skip_the_plain_path();
  const std::string text = list_of(five_digit_samples(24));
  for (std::size_t record = 1; record <= 9; ++record) {
    for (std::size_t at = 7 * record - 2; at < 7 * record + 6; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = text;
        changed[at] = static_cast<char>(byte);
        SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
        for (std::size_t block_size : {9u, 15u, 61u, 65536u}) expect_read_as_plain(changed, block_size);
        expect_read_as_plain(changed, 65536, {1, 2, 3, 1, 1});
      }
    }
  }
}

// Lists of five-digit records a little longer than a whole block of the
// programs' readers, ending at every byte of the step after the block end.
TEST_P(SampleListOnEveryPath, ReadsAsThePlainRuleAcrossTheFirstBlockEnd) {
  skip_the_plain_path();
  const std::string tails[] = {"", " ", "\n\n", "1 \n", "12 \n", "123 \n", "1234 \n", "99999"};
  for (std::size_t count = 9355; count <= 9380; ++count) {
    std::string text = list_of(five_digit_samples(count));
    for (const std::string& tail : tails) {
      SCOPED_TRACE(testing::Message() << count << " records and " << tail.size() << " bytes");
      expect_read_as_plain(text + tail, effects::default_block_size);
    }
  }
}

// Runs of every length from 1 to 600, and 4096, of five-digit samples and of
// mixed widths, through writer blocks of many sizes.
TEST_P(SampleListOnEveryPath, WritesAsThePlainRule) {
  skip_the_plain_path();
  RunDir dir;
  auto written = [&](effects::Writer& writer, auto write_records, const std::vector<std::int32_t>& samples) {
    EXPECT_FALSE(writer.create(dir.path_of("list.txt").c_str()));
    write_records(writer, samples.data(), samples.size());
    EXPECT_FALSE(writer.close());
    return dir.read("list.txt");
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 600; ++n) lengths.push_back(n);
  lengths.push_back(4096);
  for (std::size_t n : lengths) {
    for (const auto& samples : {five_digit_samples(n), audio_like(n, static_cast<unsigned>(n))}) {
      for (std::size_t block_size : {16u, 29u, 65536u}) {
        if (n > 100 && block_size != 65536u && n % 50 != 0) continue;
        effects::Writer fast(block_size);
        effects::Writer plain(block_size);
        std::string expected = written(plain, rules::write_records_plain, samples);
        ASSERT_EQ(written(fast, kernels().write_records, samples), expected)
            << n << " samples, blocks of " << block_size;
      }
    }
  }
}

// A run of a transition's samples drawn as records, on every path, against
// the plain statement of both rules: sample_at() for each sample, and its
// record with "%d \n". Runs of every length to 40 and longer ones, from any
// place in the values, both ways, with steps whose samples are all five
// digits wide (to the ends of that width), and steps that leave it, with the
// writer's blocks ending everywhere.
TEST_P(SampleListOnEveryPath, DrawsARunAsTheRecordsOfItsSamples) {
  RunDir dir;
  const std::vector<double> e = testing_support::exponentials_to_draw();
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  const std::pair<std::int32_t, std::int32_t> pairs[] = {
      {32768, 40000},  {40000, 30000},  {10000, 99999}, {99999, 10000}, {10000, 10001},    {9999, 10001},
      {99998, 100000}, {99999, 100001}, {10000, 9998},  {0, -100},      {lowest, highest}, {highest - 5, highest}};
  std::vector<std::size_t> counts;
  for (std::size_t count = 0; count <= 40; ++count) counts.push_back(count);
  for (std::size_t count : {63u, 64u, 65u, 200u, 1000u, 2000u}) counts.push_back(count);
  for (auto [prev, amp] : pairs) {
    for (auto [base, half, subtract] : testing_support::halves_of(prev, amp)) {
      // A run the fast paths take as five digits wide must be so at both
      // ends of its reach, e^x = 0 and 1: a wider record there need not
      // come back from the five-digit steps at all.
      if (rules::fast::five_digit_run(base, half)) {
        for (double end : {0.0, 1.0}) {
          const std::int32_t sample = rules::sample_at(end, base, half, subtract);
          ASSERT_TRUE(sample >= 10000 && sample <= 99999) << prev << " -> " << amp << " from " << base << " reaches " << sample;
        }
      }
      for (std::size_t block_size : {16u, 100u, 1000u, 65536u}) {
        for (std::size_t from : {0u, 1u, 5u}) {
          effects::Writer writer(block_size);
          ASSERT_FALSE(writer.create(dir.path_of("list.txt").c_str()));
          std::string expected;
          for (std::size_t count : counts) {
            if (from + count > e.size()) continue;
            kernels().draw_records(writer, e.data() + from, count, base, half, subtract);
            for (std::size_t j = 0; j < count; ++j) {
              char record[16];
              std::snprintf(record, sizeof record, "%d \n", rules::sample_at(e[from + j], base, half, subtract));
              expected += record;
            }
          }
          ASSERT_FALSE(writer.close());
          ASSERT_EQ(dir.read("list.txt"), expected)
              << prev << " -> " << amp << " from " << base << ", blocks of " << block_size << ", from " << from;
        }
      }
    }
  }
}

// A run of one sample through the curve builder's sink, short or long, of
// any width, between ordinary samples and across the sink's batches and the
// writer's blocks, writes what the plain rule writes for that many copies of
// the sample, on every path (the plain one too: the run's record is the
// sink's own).
TEST_P(SampleListOnEveryPath, WritesARunOfOneSampleAsThatManyRecords) {
  RunDir dir;
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  const std::size_t counts[] = {0, 1, 2, 255, 256, 257, 4095, 4096, 4097, 30011};
  const std::int32_t values[] = {32768, 10000, 99999, 9999, 100000, 0, -1, 7, lowest, highest};
  for (std::size_t block_size : {29u, 65536u}) {
    std::vector<std::int32_t> expanded;
    effects::Writer sunk(block_size);
    ASSERT_FALSE(sunk.create(dir.path_of("sunk.txt").c_str()));
    rules::RecordSink sink(sunk, kernels());
    std::mt19937 random(5);
    for (std::size_t count : counts) {
      for (std::int32_t value : values) {
        // A few ordinary samples first, so that runs start anywhere in a batch.
        for (unsigned i = random() % 5; i > 0; --i) {
          std::int32_t sample = 30000 + static_cast<std::int32_t>(random() % 5000);
          sink(sample);
          expanded.push_back(sample);
        }
        sink.fill(value, count);
        expanded.insert(expanded.end(), count, value);
      }
    }
    sink.flush();
    ASSERT_FALSE(sunk.close());
    effects::Writer plain(block_size);
    ASSERT_FALSE(plain.create(dir.path_of("plain.txt").c_str()));
    rules::write_records_plain(plain, expanded.data(), expanded.size());
    ASSERT_FALSE(plain.close());
    ASSERT_TRUE(dir.read("sunk.txt") == dir.read("plain.txt")) << "blocks of " << block_size;
  }
}

// A long run into a file that cannot take it stops at the first failed
// write: the run itself says so, and does not go on copying its record
// into a writer that has failed.
TEST(RecordSink, StopsALongRunAtTheFirstFailedWrite) {
  effects::Writer full;
  ASSERT_FALSE(full.create("/dev/full"));
  rules::RecordSink sink(full, rules::chosen_kernels());
  EXPECT_THROW(sink.fill(32768, 2'000'000'000), rules::RecordSink::WriteFailed);
  EXPECT_TRUE(full.close());
}

}  // namespace
