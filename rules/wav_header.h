// The header of orvek.wav: 44 bytes of RIFF WAVE for PCM, mono, 16-bit,
// 44,100 samples per second, every integer least-significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace rules {

inline constexpr std::size_t wav_header_size = 44;
inline constexpr std::uint32_t sample_rate = 44100;
inline constexpr std::uint16_t channels = 1;
inline constexpr std::uint16_t bits_per_sample = 16;
inline constexpr std::uint16_t block_align = channels * bits_per_sample / 8;

struct WavSizes {
  std::uint32_t riff_chunk_size;  // data_size + 36
  std::uint32_t data_size;        // two bytes a sample
  bool fits;                      // false when the samples overflow the fields
};

// The sizes for `total_samples` samples. A total too large for the 32-bit
// fields gets the largest even data size that fits, and fits = false.
WavSizes wav_sizes(std::int64_t total_samples);

// The header bytes, field by field.
std::array<std::uint8_t, wav_header_size> wav_header(const WavSizes& sizes);

// The sizes a header claims, when `bytes` is one that wav_header() writes
// for some sizes: the same tags and format fields. The sizes themselves are
// not checked against each other.
std::optional<WavSizes> read_wav_sizes(const std::array<std::uint8_t, wav_header_size>& bytes);

// The room a run takes for a piece of `data_size` bytes of samples: its
// sample lists at 7 bytes a record, and the piece with its header.
struct PieceRoom {
  std::uint64_t lists;
  std::uint64_t piece;
};
PieceRoom piece_room(std::uint32_t data_size, int voice_count);

// Whether `room` fits in `free` bytes; every free byte may be taken.
inline bool fits(const PieceRoom& room, std::uint64_t free) { return room.lists + room.piece <= free; }

}  // namespace rules
