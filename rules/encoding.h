// The samples of orvek.wav: each combined offset value (32768 is the zero
// line) becomes a signed 16-bit little-endian sample, the value minus 32768.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "rules/blocks.h"
#include "rules/kernels.h"
#include "rules/samples.h"

namespace rules {

// Entry i is i - 128 as a byte: the high byte of the signed sample whose
// offset value has high byte i.
inline constexpr std::array<std::uint8_t, 256> sign_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i - 128);
  return table;
}();

inline constexpr std::int64_t lowest_value = rules::lowest_sample;
inline constexpr std::int64_t highest_value = rules::highest_sample;

// A combined value outside 0 … 65535 has no encoding and is held to the
// nearer end.
inline std::int64_t held_value(std::int64_t value) { return std::clamp(value, lowest_value, highest_value); }

// Holds values[0 … count) to 0 … 65535 and encodes them into out[0 …], two
// bytes a value; returns how many were held. The rule value by value (in
// combiner.cpp); the fast paths (fast/combiner.h) give the same bytes as the
// kernel encode_samples (kernels.h).
std::int64_t encode_samples_plain(const std::int64_t* values, std::size_t count, char* out);

// Appends encoded samples to a writer, holding values outside 0 … 65535 to
// the nearest end (-32768 or 32767 as signed samples) and counting them.
class SampleEncoder {
 public:
  // Encodes with kernels.encode_samples.
  SampleEncoder(rules::BlockWriter& out, const rules::Kernels& kernels)
      : out_(out), encode_samples_(kernels.encode_samples) {}

  // Encodes and appends values[0 …count).
  void put(const std::int64_t* values, std::size_t count) {
    constexpr std::size_t chunk = 4096;
    char bytes[2 * chunk];
    while (count > 0) {
      std::size_t n = count < chunk ? count : chunk;
      clipped_ += encode_samples_(values, n, bytes);
      out_.write(bytes, 2 * n);
      values += n;
      count -= n;
    }
  }

  std::int64_t clipped() const { return clipped_; }

 private:
  rules::BlockWriter& out_;
  rules::EncodeSamples encode_samples_;
  std::int64_t clipped_ = 0;
};

}  // namespace rules
