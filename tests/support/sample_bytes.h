// The bytes of a piece's samples, as the combiner and the two-file reader
// write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Offset values as the signed 16-bit little-endian samples of orvek.wav.
inline std::string samples_of(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) {
    auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(v - 32768));
    bytes += static_cast<char>(sample & 0xff);
    bytes += static_cast<char>(sample >> 8);
  }
  return bytes;
}

}  // namespace testing_support
