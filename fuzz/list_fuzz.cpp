// Sample lists of any bytes, read in batches of any size by the fast paths
// and checked against the plain reading of the same text (and against one
// more, written here); then written back, record by record and in runs of
// one sample, and as a transition's runs, summed and encoded, each fast path
// against its plain statement.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/file_io.h"
#include "fuzz/memory_file.h"
#include "rules/combiner.h"
#include "rules/encoding.h"
#include "rules/kernels.h"
#include "rules/sample_list.h"
#include "rules/transition.h"

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The numbers of `text` read the "%d" way, one character at a time, up to the
// first thing that is not a number in the 32-bit range.
std::vector<std::int32_t> numbers_by_hand(const std::string& text, bool& ended_cleanly) {
  std::vector<std::int32_t> numbers;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) {
      ended_cleanly = true;
      return numbers;
    }
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (i < text.size() && digit(text[i])) {
      value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::int64_t{1} << 40);
      ++i;
      ++digits;
    }
    if (negative) value = -value;
    if (digits == 0 || value > INT32_MAX || value < INT32_MIN) {
      ended_cleanly = false;
      return numbers;
    }
    numbers.push_back(static_cast<std::int32_t>(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile output;
  if (size < 2) return 0;
  // The first byte picks the batch sizes, the second the block size: small
  // blocks put block ends all through inputs of a few hundred bytes, and
  // blocks of up to 96 bytes reach past the 58 that the widest step looks at.
  std::size_t batch = 1 + data[0] % 64;
  std::size_t block_size = data[1] < 250 ? 1 + data[1] % 96 : effects::default_block_size;
  // The first byte's top bit picks the path of every x86-64 processor, and
  // otherwise the fastest this one has.
  static const rules::Path fastest = rules::fastest_path();
  const rules::Kernels& kernels = rules::kernels_for((data[0] & 0x80) != 0 ? rules::Path::sse2 : fastest);
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  // The numbers of `list` as the fast reading and the plain one read them, in
  // the same batches and blocks, checked against each other and against the
  // reading by hand.
  auto read_both_ways = [&](const std::string& list) {
    bool ended_cleanly = false;
    std::vector<std::int32_t> expected = numbers_by_hand(list, ended_cleanly);
    std::vector<std::int32_t> numbers;
    std::string failure;
    rules::Scan last = rules::Scan::number;
    for (auto read_samples : {rules::read_samples_plain, kernels.read_samples}) {
      effects::Reader reader(block_size);
      reader.open_memory("list.txt", list);
      std::vector<std::int32_t> read;
      last = rules::Scan::number;
      for (std::size_t round = 0;; ++round) {
        std::size_t want = round % 4 == 3 ? 4096 : batch;
        std::size_t at = read.size();
        read.resize(at + want);
        std::size_t got = read_samples(reader, read.data() + at, want, last);
        if (got > want) std::abort();
        read.resize(at + got);
        if (got < want) break;
      }
      std::string read_failure = last == rules::Scan::end ? "" : reader.failure().text;
      if (read_samples == rules::read_samples_plain) {
        numbers = read;
        failure = read_failure;
      } else if (read != numbers || read_failure != failure) {
        std::abort();
      }
    }
    if (numbers != expected) std::abort();
    if ((last == rules::Scan::end) != ended_cleanly) std::abort();
    if (!ended_cleanly && failure.rfind("list.txt:", 0) != 0) std::abort();
    return numbers;
  };
  std::vector<std::int32_t> numbers = read_both_ways(text);
  // The input as a list mostly of whole five-digit records, the runs that
  // the widest steps take: each byte below 0xE0 becomes a record, and each
  // other byte puts the byte after it in one of the last 16 places of the
  // list, a digit, a space or a line feed of the records before.
  std::string records_text;
  for (std::size_t i = 2; i < size; ++i) {
    if (data[i] < 0xE0) {
      records_text += std::to_string(10000 + data[i] * 401 + i % 7) + " \n";
    } else if (i + 1 < size) {
      std::size_t back = 1 + (data[i] & 15u);
      if (records_text.size() >= back) records_text[records_text.size() - back] = static_cast<char>(data[++i]);
    }
  }
  read_both_ways(records_text);

  // The records written back, through writer blocks as small as they go,
  // the same by the fast writing and the plain one; and so are the numbers
  // moved next to the widths' bounds, where the records change width.
  std::vector<std::int32_t> near_bounds;
  for (std::int32_t n : numbers) {
    constexpr std::int32_t bounds[] = {10000, 100000, 0, -10000, -100000, INT32_MIN + 1, INT32_MAX - 1, 1000};
    auto bits = static_cast<std::uint32_t>(n);
    near_bounds.push_back(bounds[bits % 8] + (static_cast<std::int32_t>(bits / 8 % 3) - 1));
  }
  // And the numbers mostly as five-digit samples, the steps of eight and
  // sixteen that the writing takes at once, one in sixteen left near a bound.
  std::vector<std::int32_t> mostly_five_digits;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    auto bits = static_cast<std::uint32_t>(numbers[i]);
    mostly_five_digits.push_back(bits % 16 == 0 ? near_bounds[i]
                                                : 10000 + static_cast<std::int32_t>(bits / 16 % 90000));
  }
  for (const auto* samples : {&numbers, &near_bounds, &mostly_five_digits}) {
    std::string written[2];
    int k = 0;
    for (auto write_records : {rules::write_records_plain, kernels.write_records}) {
      effects::Writer writer(16 + data[1] % 16);
      if (writer.create(output.name())) __builtin_trap();
      write_records(writer, samples->data(), samples->size());
      if (writer.close()) __builtin_trap();
      written[k++] = output.content();
    }
    std::string expected_text;
    for (std::int32_t n : *samples) expected_text += std::to_string(n) + " \n";
    if (written[0] != expected_text || written[1] != expected_text) std::abort();
  }

  // Runs of one sample, as many copies as the first number asks for (up to
  // 4095), of the first few numbers near the bounds, by the path's writing
  // and the plain one.
  if (!near_bounds.empty()) {
    const std::size_t copies = static_cast<std::uint32_t>(numbers[0]) % 4096;
    near_bounds.resize(std::min<std::size_t>(near_bounds.size(), 8));
    std::string written[2];
    int k = 0;
    for (auto write_run : {rules::write_run_plain, kernels.write_run}) {
      effects::Writer writer(16 + data[1] % 16);
      if (writer.create(output.name())) __builtin_trap();
      for (std::int32_t n : near_bounds) write_run(writer, n, copies);
      if (writer.close()) __builtin_trap();
      written[k++] = output.content();
    }
    std::string expected_text;
    for (std::int32_t n : near_bounds) {
      for (std::size_t i = 0; i < copies; ++i) expected_text += std::to_string(n) + " \n";
    }
    if (written[0] != expected_text || written[1] != expected_text) std::abort();
  }

  // A run of a transition from the first number to the second, its values
  // e^x made of the numbers' low bits (from 0 to 1, as e^x is), drawn as
  // records by the path and by the plain statement of both rules, with
  // blocks from a few records long to many records long.
  if (numbers.size() >= 2) {
    const std::int32_t prev = numbers[0];
    const std::int32_t amp = numbers[1];
    std::vector<double> e;
    for (std::int32_t n : numbers) e.push_back(static_cast<double>(n & 0xFFFFFF) / double{0xFFFFFF});
    const bool falling = prev > amp;
    const float size = rules::half_step(prev, amp);
    const float half = (data[1] & 1) != 0 ? (falling ? -size : size) : size;
    const bool subtract = (data[1] & 1) != 0 ? (data[1] & 2) != 0 : ((data[1] & 2) != 0) != falling;
    const double base = (data[1] & 2) != 0 ? amp : prev;
    std::string written[2];
    int k = 0;
    for (auto draw_records : {rules::draw_records_plain, kernels.draw_records}) {
      effects::Writer writer(16 + (data[1] >> 2) * 16);
      if (writer.create(output.name())) __builtin_trap();
      draw_records(writer, e.data(), e.size(), base, half, subtract);
      if (writer.close()) __builtin_trap();
      written[k++] = output.content();
    }
    std::string expected_text;
    for (double value : e) expected_text += std::to_string(rules::sample_at(value, base, half, subtract)) + " \n";
    if (written[0] != expected_text || written[1] != expected_text) std::abort();
  }

  // The numbers as the rows of one to ten lists, summed step by step.
  {
    std::size_t lists = 1 + data[1] % 10;
    std::size_t steps = numbers.size() / lists;
    std::vector<std::int64_t> fast(steps), plain(steps);
    std::int64_t bias = rules::voice_bias(static_cast<int>(lists));
    kernels.sum_steps(numbers.data(), steps, lists, steps, bias, fast.data());
    rules::sum_steps_plain(numbers.data(), steps, lists, steps, bias, plain.data());
    if (fast != plain) std::abort();
  }

  // The text as the bytes of one to 40 lists, each from its own place,
  // summed straight from their frames: the same steps and sums as the plain
  // statement.
  {
    std::size_t lists = 1 + data[1] % 40;
    std::vector<const char*> frames(lists);
    for (std::size_t k = 0; k < lists; ++k) frames[k] = text.data() + (k * 3) % 8;
    const std::size_t count = text.size() < 9 ? 0 : (text.size() - 8) / rules::five_digit_frame;
    std::vector<std::int64_t> fast(count), plain(count);
    std::int64_t bias = rules::voice_bias(static_cast<int>(lists));
    std::size_t fast_steps = kernels.sum_frames(frames.data(), lists, count, bias, fast.data());
    std::size_t plain_steps = rules::sum_frames_plain(frames.data(), lists, count, bias, plain.data());
    if (fast_steps != plain_steps || !std::equal(plain.begin(), plain.begin() + plain_steps, fast.begin())) {
      std::abort();
    }
  }

  // Encoding: each value held to 0 … 65535, less 32768, as 16 bits, low byte first.
  std::vector<std::int64_t> values(numbers.begin(), numbers.end());
  for (std::size_t i = 1; i < values.size(); i += 3) values[i] *= 7;
  effects::Writer writer;
  if (writer.create(output.name())) __builtin_trap();
  rules::SampleEncoder encoder(writer, kernels);
  encoder.put(values.data(), values.size());
  if (writer.close()) __builtin_trap();
  std::string bytes = output.content();
  if (bytes.size() != 2 * values.size()) std::abort();
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::int64_t held = std::clamp<std::int64_t>(values[i], 0, 65535);
    clipped += held != values[i];
    auto sample = static_cast<std::uint16_t>(held - 32768);
    if (static_cast<std::uint8_t>(bytes[2 * i]) != (sample & 0xff) ||
        static_cast<std::uint8_t>(bytes[2 * i + 1]) != (sample >> 8)) {
      std::abort();
    }
  }
  if (clipped != encoder.clipped()) std::abort();
  std::string plain_bytes(bytes.size(), '?');
  if (rules::encode_samples_plain(values.data(), values.size(), plain_bytes.data()) != clipped) std::abort();
  if (plain_bytes != bytes) std::abort();
  return 0;
}
