// WAV files as the tests read them: the sizes a header claims, read by the
// header rule's own reader, and the samples behind it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rules/wav_header.h"

namespace testing_support {

struct WavFile {
  // The sizes the first 44 bytes claim, when they are a header as the header
  // builder writes one (RIFF WAVE, PCM, mono, 16-bit, 44,100 Hz); none when
  // they are not, or the file is shorter.
  std::optional<rules::WavSizes> sizes;
  // The signed 16-bit samples behind the first 44 bytes, low byte first; a
  // stray last byte is left out.
  std::vector<int> samples;
};

inline WavFile read_wav(std::string_view bytes) {
  WavFile wav;
  if (bytes.size() < rules::wav_header_size) return wav;
  std::array<std::uint8_t, rules::wav_header_size> head;
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<std::uint8_t>(bytes[i]);
  wav.sizes = rules::read_wav_sizes(head);
  for (std::size_t i = head.size(); i + 1 < bytes.size(); i += 2) {
    wav.samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return wav;
}

}  // namespace testing_support
