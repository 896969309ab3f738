// One piece played in one process: a MIDI file, voice files, or both, drawn,
// summed and written as a WAV file, byte for byte what a run directory of
// the same voices makes, with no voice file, sample list or child process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/failure.h"

namespace play {

// The output "-": the standard output.
inline constexpr std::string_view standard_output = "-";

// What to play, and where.
struct Job {
  std::string midi;                // the MIDI file; "" for voice files alone
  std::vector<std::string> with;   // voice files, voices after the MIDI file's
  std::optional<std::string> set;  // the set that plays the MIDI file, [e]N; else the smallest that holds it
  std::string out;                 // the WAV file, or standard_output
  // How the user asked for the output, for a command printed as a fix:
  // " -o song.wav", " -d out", or "".
  std::string output_words;
};

// What became of a play.
struct Played {
  bool made = false;
  std::int64_t samples = 0;  // of the piece made
  std::string set_word;      // the set that played the MIDI file
};

// Plays `job`, saying every warning and failure on `report` in the user's
// terms: the files they named, the set, and a fix that runs as printed.
// The output appears whole or not at all.
Played play_piece(const Job& job, effects::Report& report);

// Why `file` is plainly no MIDI file to play: not there, no regular file,
// or not opening as one; nothing when it may be one.
std::optional<std::string> midi_file_refusal(const std::string& file);

// `text` as one word of a command line, quoted for the shell where it must be.
std::string shell_word(std::string_view text);

}  // namespace play
