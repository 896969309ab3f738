// Sample lists of any bytes, read in batches of any size and checked against
// a plain reading of the same text, then encoded as the combiner encodes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "combine/encoding.h"
#include "fuzz/memory_file.h"
#include "pipeline/cpu.h"
#include "pipeline/file_io.h"
#include "pipeline/sample_list.h"

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The numbers of `text` read the "%d" way, one character at a time, up to the
// first thing that is not a number in the 32-bit range.
std::vector<std::int32_t> plain_numbers(const std::string& text, bool& ended_cleanly) {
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
  // blocks put block ends all through inputs of a few hundred bytes.
  std::size_t batch = 1 + data[0] % 64;
  std::size_t block_size = 1 + data[1] % 48;
  // The first byte's top bit picks the paths of processors without AVX2.
  static const bool has_avx2 = pipeline::use_avx2;
  pipeline::use_avx2 = has_avx2 && (data[0] & 0x80) == 0;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  bool ended_cleanly = false;
  std::vector<std::int32_t> expected = plain_numbers(text, ended_cleanly);

  pipeline::Reader reader(block_size);
  reader.open_memory("list.txt", text);
  std::vector<std::int32_t> numbers;
  pipeline::Scan last = pipeline::Scan::number;
  for (std::size_t round = 0;; ++round) {
    std::size_t want = round % 2 ? batch : 4096;
    std::size_t at = numbers.size();
    numbers.resize(at + want);
    std::size_t got = pipeline::read_samples(reader, numbers.data() + at, want, last);
    numbers.resize(at + got);
    if (got < want) break;
  }
  if (numbers != expected) std::abort();
  if ((last == pipeline::Scan::end) != ended_cleanly) std::abort();
  if (!ended_cleanly && reader.failure().text.rfind("list.txt:", 0) != 0) std::abort();

  // The records written back, through writer blocks as small as they go,
  // read back the same.
  {
    pipeline::Writer writer(16 + data[1] % 16);
    if (writer.create(output.name())) __builtin_trap();
    pipeline::write_records(writer, numbers.data(), numbers.size());
    if (writer.close()) __builtin_trap();
    std::string written = output.content();
    std::string expected_text;
    for (std::int32_t n : numbers) expected_text += std::to_string(n) + " \n";
    if (written != expected_text) std::abort();
  }

  // Encoding: each value held to 0 … 65535, less 32768, as 16 bits, low byte first.
  std::vector<std::int64_t> values(numbers.begin(), numbers.end());
  for (std::size_t i = 1; i < values.size(); i += 3) values[i] *= 7;
  pipeline::Writer writer;
  if (writer.create(output.name())) __builtin_trap();
  combine::SampleEncoder encoder(writer);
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
  return 0;
}
