// The samples of orvek.wav: each combined offset value (32768 is the zero
// line) becomes a signed 16-bit little-endian sample, the value minus 32768.
#pragma once

#include <array>
#include <cstdint>

#include "pipeline/file_io.h"

namespace combine {

// Entry i is i - 128 as a byte: the high byte of the signed sample whose
// offset value has high byte i.
inline constexpr std::array<std::uint8_t, 256> sign_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i - 128);
  return table;
}();

inline constexpr std::int64_t lowest_value = 0;
inline constexpr std::int64_t highest_value = 65535;

// Appends encoded samples to a writer, holding values outside 0 … 65535 to
// the nearest end (-32768 or 32767 as signed samples) and counting them.
class SampleEncoder {
 public:
  explicit SampleEncoder(pipeline::Writer& out) : out_(out) {}

  void put(std::int64_t value) {
    if (value < lowest_value || value > highest_value) {
      value = value < lowest_value ? lowest_value : highest_value;
      ++clipped_;
    }
    out_.put(static_cast<char>(value & 0xff));
    out_.put(static_cast<char>(sign_table[static_cast<std::size_t>(value >> 8)]));
  }

  std::int64_t clipped() const { return clipped_; }

 private:
  pipeline::Writer& out_;
  std::int64_t clipped_ = 0;
};

}  // namespace combine
