// The fast paths of the combiner's summing and encoding (combiner.cpp states
// both rules), the kernels sum_steps and encode_samples of Path::sse2 and
// Path::avx2: the steps summed list by list in loops that the compiler takes
// several values a step (combiner_sse2.cpp), or with AVX2 eight steps held in
// registers while every list is added in (combiner_avx2.cpp); and the
// encoding done without its table, because the sign table is the high byte
// with its top bit flipped.
//
// bench/combine_bench shows the gain: BM_SumSteps/0 (the plain statement)
// against BM_SumSteps/1 (without AVX2) and BM_SumSteps/2 (with AVX2); the
// encoding, BM_EncodeSamples/0 (plain, with the table) against
// BM_EncodeSamples/1 and BM_EncodeSamples/2.
//
// The kernel sum_frames sums the steps straight from the lists' bytes where
// every list holds five-digit records (sum_frames_with(), below):
// BM_SumFrames/P/0/N against BM_SumFrames/P/1/N, the same lists read to
// values and summed, on the path P for N lists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "rules/combiner.h"
#include "rules/encoding.h"
#include "rules/text_numbers.h"

namespace rules {

// sum_steps_plain() and encode_samples_plain() on every x86-64 processor and
// on those with AVX2.
void sum_steps_sse2(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                    std::int64_t bias, std::int64_t* sums);
void sum_steps_avx2(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                    std::int64_t bias, std::int64_t* sums);
std::size_t sum_frames_sse2(const char* const* frames, std::size_t lists, std::size_t count, std::int64_t bias,
                            std::int64_t* sums);
std::size_t sum_frames_avx2(const char* const* frames, std::size_t lists, std::size_t count, std::int64_t bias,
                            std::int64_t* sums);
std::int64_t encode_samples_sse2(const std::int64_t* values, std::size_t count, char* out);
std::int64_t encode_samples_avx2(const std::int64_t* values, std::size_t count, char* out);

namespace fast {

// A whole sample is the held value with bit 15 flipped.
inline constexpr bool sign_table_flips_the_top_bit = [] {
  for (int i = 0; i < 256; ++i) {
    if (sign_table[i] != (i ^ 0x80)) return false;
  }
  return true;
}();
static_assert(sign_table_flips_the_top_bit);

// Row by row, each pass a loop the compiler takes several values a step.
[[gnu::always_inline]] inline void sum_rows(const std::int32_t* rows, std::size_t stride, std::size_t lists,
                                            std::size_t count, std::int64_t bias, std::int64_t* sums) {
  for (std::size_t j = 0; j < count; ++j) sums[j] = rows[j] - bias;
  for (std::size_t k = 1; k < lists; ++k) {
    const std::int32_t* row = rows + k * stride;
    for (std::size_t j = 0; j < count; ++j) sums[j] += row[j];
  }
}

// encode_samples_plain() with the flip instead of the table, a loop the
// compiler takes several values a step.
[[gnu::always_inline]] inline std::int64_t encode_by_flips(const std::int64_t* values, std::size_t count, char* out) {
  std::int64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t value = values[i];
    std::int64_t held = held_value(value);
    clipped += held != value;
    auto sample = static_cast<std::uint16_t>(held ^ 0x8000);
    out[2 * i] = static_cast<char>(sample & 0xff);
    out[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  return clipped;
}

// sum_frames_plain() a chunk of steps at a time, with a path's vectors of
// Lanes::width bytes: a chunk is Lanes::width steps, the same seven vectors
// of bytes in every list. Each list's bytes less '0' are checked against
// the frame's shape and added, byte by byte, into seven sums; since a digit
// is at most 9, a byte holds the sums of 28 lists, which are then added into
// sums of 16 bits. Only the digits' sums are read: those of a line's end are
// left to wrap. A chunk in which some list's frame is not a five-digit
// record's, and the steps after the last whole chunk, are summed by the
// plain statement, which stops at the first such frame.
//
// The shape of a five-digit frame in the seven vectors of a chunk, bytes
// less '0': a byte x is in shape when max(x, floor) is `expected`, that is
// when a digit's x is at most 9 (no byte below '0' either, which wraps) and
// a line's end's is exactly its own.
template <std::size_t width>
struct FrameShape {
  alignas(32) unsigned char floor[7][width];
  alignas(32) unsigned char expected[7][width];
};

template <std::size_t width>
constexpr FrameShape<width> frame_shape() {
  FrameShape<width> shape{};
  for (std::size_t b = 0; b < 7 * width; ++b) {
    const std::size_t place = b % five_digit_frame;
    const unsigned char ending = place == 0 ? ' ' - '0' : '\n' - '0';
    shape.floor[b / width][b % width] = place < 2 ? 0 : 9;
    shape.expected[b / width][b % width] = static_cast<unsigned char>(place < 2 ? ending : 9);
  }
  return shape;
}

// The values of `steps` records from the sums of their digits, record r's
// at digits[7 r + 2 …], less `bias`, into sums[0 … steps).
template <class Digit>
[[gnu::always_inline]] inline void values_by_place(const Digit* digits, std::size_t steps, std::int64_t bias,
                                                   std::int64_t* sums) {
  for (std::size_t r = 0; r < steps; ++r) {
    const Digit* d = digits + r * five_digit_frame + 2;
    sums[r] = std::int64_t{d[0]} * 10000 + std::int64_t{d[1]} * 1000 + std::int64_t{d[2]} * 100 +
              std::int64_t{d[3]} * 10 + d[4] - bias;
  }
}

// The sums of 16 bits hold the digits of this many lists at most.
inline constexpr std::size_t most_summed_frames = 65535 / 9;

template <class Lanes>
[[gnu::always_inline]] inline std::size_t sum_frames_with(const char* const* frames, std::size_t lists,
                                                          std::size_t count, std::int64_t bias, std::int64_t* sums) {
  using Vector = typename Lanes::Vector;
  constexpr std::size_t chunk = Lanes::width;
  constexpr std::size_t bytes = chunk * five_digit_frame;
  constexpr std::size_t group = 255 / 9;
  std::size_t done = 0;
  if (lists > most_summed_frames) return sum_frames_from(frames, lists, 0, count, bias, sums);
  // Up to 28 lists their sums stay bytes; more are added into 16 bits.
  const bool one_group = lists <= group;
  // A gather of the last digit reads the whole word it begins: a word more
  // after each, which no chunk writes, zeroed once. The bytes are written
  // whole by every chunk; the sums of 16 bits are added into, and zeroed.
  alignas(32) std::uint16_t digit_sums[bytes + 2];
  alignas(32) std::uint8_t digit_bytes[bytes + 4];
  std::fill_n(digit_sums + bytes, 2, std::uint16_t{0});
  std::fill_n(digit_bytes + bytes, 4, std::uint8_t{0});
  for (; count - done >= chunk; done += chunk) {
    const std::size_t at = done * five_digit_frame;
    if (!one_group) std::fill_n(digit_sums, bytes, std::uint16_t{0});
    Vector whole = Lanes::ones();
    bool ends_right = true;
    for (std::size_t first = 0; first < lists; first += group) {
      const std::size_t last = std::min(lists, first + group);
      Vector added[7];
      for (auto& a : added) a = Lanes::zero();
      for (std::size_t k = first; k < last; ++k) {
        const char* p = frames[k] + at;
        for (int v = 0; v < 7; ++v) {
          const Vector x = Lanes::less_zero_digit(p + v * chunk);
          whole = Lanes::both(whole, Lanes::shaped(x, v));
          added[v] = Lanes::add(added[v], x);
        }
        // The digits of the chunk's last record end with it.
        ends_right = ends_right && !is_digit(p[bytes]);
      }
      for (int v = 0; v < 7; ++v) {
        if (one_group) {
          Lanes::store(added[v], digit_bytes + v * chunk);
        } else {
          Lanes::widen_into(added[v], digit_sums + v * chunk);
        }
      }
    }
    if (!ends_right || !Lanes::all(whole)) break;
    if (one_group) {
      Lanes::values_of(digit_bytes, bias, sums + done);
    } else {
      Lanes::values_of(digit_sums, bias, sums + done);
    }
  }
  return done + sum_frames_from(frames, lists, done, count, bias, sums);
}

}  // namespace fast
}  // namespace rules
