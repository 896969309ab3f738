#include "rules/wav_header.h"

#include <cstring>
#include <limits>

#include "rules/sample_list.h"

namespace rules {
namespace {

// The RIFF chunk holds the format chunk (8 + 16 bytes), the data chunk's
// 8-byte head and "WAVE": 36 bytes before the samples.
constexpr std::uint32_t riff_overhead = 36;
constexpr std::uint32_t format_chunk_size = 16;
constexpr std::uint16_t pcm_format = 1;

class Fields {
 public:
  explicit Fields(std::array<std::uint8_t, wav_header_size>& bytes) : bytes_(bytes) {}
  // The array of 5 counts the literal's closing NUL, which is not copied.
  void tag(const char (&four)[5]) {
    std::memcpy(&bytes_[at_], four, 4);
    at_ += 4;
  }
  void u16(std::uint16_t value) {
    bytes_[at_++] = static_cast<std::uint8_t>(value);
    bytes_[at_++] = static_cast<std::uint8_t>(value >> 8);
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
  }

 private:
  std::array<std::uint8_t, wav_header_size>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

WavSizes wav_sizes(std::int64_t total_samples) {
  // 4294967295 - 36 = 4294967259, made even so that no 16-bit sample is cut in half: 4294967258.
  // Adding riff_overhead to it below cannot wrap.
  constexpr std::int64_t largest_data = (std::numeric_limits<std::uint32_t>::max() - riff_overhead) & ~1u;
  std::int64_t data = total_samples * 2;
  bool fits = total_samples >= 0 && data <= largest_data;
  if (!fits) data = total_samples < 0 ? 0 : largest_data;
  auto data_size = static_cast<std::uint32_t>(data);
  return {data_size + riff_overhead, data_size, fits};
}

std::array<std::uint8_t, wav_header_size> wav_header(const WavSizes& sizes) {
  std::array<std::uint8_t, wav_header_size> bytes{};
  Fields fields(bytes);
  fields.tag("RIFF");
  fields.u32(sizes.riff_chunk_size);
  fields.tag("WAVE");
  fields.tag("fmt ");
  fields.u32(format_chunk_size);
  fields.u16(pcm_format);
  fields.u16(channels);
  fields.u32(sample_rate);
  fields.u32(sample_rate * block_align);
  fields.u16(block_align);
  fields.u16(bits_per_sample);
  fields.tag("data");
  fields.u32(sizes.data_size);
  return bytes;
}

std::optional<WavSizes> read_wav_sizes(const std::array<std::uint8_t, wav_header_size>& bytes) {
  auto u32 = [&](std::size_t at) {
    // The top byte is widened to unsigned before its shift, since 128 or more shifted by 24 as an
    // int would reach the sign bit.
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  WavSizes sizes{u32(4), u32(40), true};
  // Every byte but the two sizes is fixed.
  auto expected = wav_header(sizes);
  if (bytes != expected) return std::nullopt;
  return sizes;
}

PieceRoom piece_room(std::uint32_t data_size, int voice_count) {
  const std::uint64_t samples = data_size / 2;
  return {samples * common_record_bytes * static_cast<std::uint64_t>(voice_count),
          wav_header_size + std::uint64_t{data_size}};
}

}  // namespace rules
