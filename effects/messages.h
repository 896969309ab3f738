// The words of the messages the programs say of voices and pieces, in one
// place, for the programs of a run and for orvek play alike.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/combiner.h"
#include "rules/voice_file.h"

namespace effects {

// "{file} starts from 0, not from the zero line 32768; open it with "32768 1"".
std::string starts_from_zero_text(std::string_view voice_file);

// An amplitude beyond the range of a sample clips the piece unless another
// voice swings the other way at that moment: where the voice file first
// leaves the range (`line`, loud.first's), and how far each of the set's
// `voice_count` voices may swing so that no sum clips.
std::string loud_amplitudes_text(std::string_view voice_file, const rules::LoudAmplitudes& loud, std::int64_t line,
                                 int voice_count);

// rules::clipping_text() with the voices named by `voices`, one a voice.
std::string clipping_text(const rules::CombineResult& result, std::span<const std::string> voices);

// A line for each voice that is not as long as voice 1 (voices[0]): a
// shorter one holds its last value to the end, and a longer one is cut. A
// broken list has been named already, and lengths measured against a broken
// first one mean nothing.
std::vector<std::string> length_texts(std::span<const std::string> voices, const rules::CombineResult& result);

}  // namespace effects
