// The values a sample takes: amplitudes and samples are offset values, 0 …
// 65535, with silence in the middle.
#pragma once

#include <cstdint>

namespace rules {

// Amplitudes and samples are offset values: this is silence.
inline constexpr std::int32_t zero_line = 32768;
// The offset values a sample of orvek.wav can hold: 32768 below the zero
// line to 32767 above it.
inline constexpr std::int32_t lowest_sample = 0;
inline constexpr std::int32_t highest_sample = 65535;

}  // namespace rules
