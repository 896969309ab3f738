// The wording of the messages of the combiner, the curve builder and the
// header builder. The rules return counts and places; the lines that tell a
// person about them are formed here, and a program's main decides which to
// say.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/combiner.h"
#include "rules/names.h"
#include "rules/voice_file.h"

namespace effects {

// "1 sample", "2 samples": counts as messages give them.
std::string samples_text(std::int64_t count);

// The same with how long they play beside it: "22050 samples (0.50 s)",
// "100 samples (2.3 ms)", "2 samples (0.045 ms)", at 44,100 samples a second.
std::string length_text(std::int64_t count);

// "0.50 s", "2.3 ms", "0 ms": how long `count` samples play at 44,100
// samples a second.
std::string time_text(std::int64_t count);

// The combiner's messages.

// The warning for a result with clipped samples, with the headroom lost and
// where: "1600 samples clipped; the loudest sum is 41234, 2.0 dB over full
// scale, at 0.50 s (sample 22051)", the sum counted from the zero line. With
// the names of two or more voices, one a list, it goes on to the voice that
// swings widest there: ", where zent2de3 swings widest, 29232 above the
// zero line".
std::string clipping_text(const rules::CombineResult& result, std::span<const std::string> voices = {});

// The warnings for `voice`, a voice that is not as long as `first`, voice 1,
// which has `samples`: it has none, it ends early by `short_by` and holds
// `last_value`, or it goes on `surplus` samples longer.
std::string no_samples_text(std::string_view voice, std::string_view first, std::int64_t samples);
std::string ends_early_text(std::string_view voice, std::string_view first, std::int64_t short_by,
                            std::int32_t last_value);
std::string goes_on_text(std::string_view voice, std::string_view first, std::int64_t surplus);

// A line for each voice of `voices` (voice 1 first, one a list of the
// result) that is not as long as voice 1, by the three above. A broken list
// has been named already, and lengths measured against a broken first one
// mean nothing.
std::vector<std::string> length_texts(std::span<const std::string> voices, const rules::CombineResult& result);

// The refusals of a piece that is not whole: a start without a WAV header,
// which `driver` makes afresh; a summary whose count of voice 1's samples,
// `claimed`, is not the lists' `samples`; a start that holds `held` samples
// already of the `claimed` its header has.
std::string no_wav_header_text(std::string_view start_name, std::string_view driver);
std::string counted_otherwise_text(std::int64_t claimed, std::string_view voice_1, std::int64_t samples);
std::string already_holds_text(std::string_view start_name, std::int64_t held, std::int64_t claimed,
                               std::int64_t samples);

// That no piece was made and nothing of the run was removed; and the same for
// running out of memory.
std::string piece_not_made_text();
std::string combiner_out_of_memory_text();

// The curve builder's messages.

// An amplitude beyond the range of a sample clips the piece unless another
// voice swings the other way at that moment: the warning names where the
// voice first leaves the range, in the file the user edits, and how far each
// voice of the set may swing so that no sum clips. `line` is loud.first's.
std::string loud_amplitudes_text(std::string_view voice_file, const rules::LoudAmplitudes& loud, std::int64_t line,
                                 int voice_count, std::string_view whose = "the set's");

// A voice file that starts from 0 rather than from the zero line.
std::string starts_from_zero_text(std::string_view voice_file);

// A voice file that holds more samples than a WAV file does.
std::string too_many_samples_text(std::string_view voice_file);

// The header builder's messages.

// A generator that left no voice file `file` of its own; with `others`, the
// voice files it wrote instead.
std::string wrote_no_voice_file_text(std::string_view generator, std::string_view file,
                                     const std::vector<std::string>& others = {});

// A generator that left an earlier run's voice file, changed `when`, as it
// was; with `others`, the voice files it wrote instead.
std::string earlier_voice_file_text(std::string_view generator, std::string_view file, std::string_view when,
                                    const std::vector<std::string>& others = {});

// Voice 1 has no samples.
std::string empty_piece_text(std::string_view voice_1);

// Voice 1 has `samples`, more than a WAV file holds.
std::string too_long_for_wav_text(std::int64_t samples);

}  // namespace effects
