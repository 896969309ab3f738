// A MIDI voice generator: plays its voice of piece.mid, the MIDI file in the
// working directory. One program serves every voice of every set: copied
// under a voice generator's name, {p}zent{K}de{N}, it finds its set and voice
// from the name it was started by.
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <unistd.h>

#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/program.h"
#include "effects/whole_file.h"
#include "effects/write_all.h"
#include "generators/midi_piece.h"
#include "rules/names.h"

namespace {

// The most a MIDI file may hold: far more than any piece a WAV file has
// room for, and refused before a byte of it is read.
constexpr std::int64_t largest_file = std::int64_t{1} << 28;

std::optional<std::string> read_whole(const char* name, effects::Failure& failure) {
  return effects::read_whole(name, largest_file, "no MIDI piece is that long", failure);
}

// Plays the voice the program's name names, or says why it cannot.
void play_voice(std::string_view program, effects::Report& report) {
  const std::string file(midi::piece_file);
  // The voice and set by the naming rule, as every program of orvek learns them.
  const auto named = rules::program_named(program);
  if (!named || named->role != rules::Role::voice_generator) {
    report.fail({"this program plays one voice of " + file +
                 " under a voice generator's name, {p}zent{K}de{N} with K from 1 to N and N at most " +
                 std::to_string(rules::most_voices) + "; scripts/lay-out --midi puts it there"});
    return;
  }
  const rules::Set& set = named->set;
  const std::string voice_file(set.voice_file(named->voice).view());
  const bool first_voice = named->voice == 1;

  effects::Failure failure;
  std::optional<midi::Piece> piece;
  if (auto bytes = read_whole(file.c_str(), failure)) {
    auto read = midi::read_piece(*bytes, file);
    if (auto* text = std::get_if<std::string>(&read)) {
      failure = {*text};
    } else {
      piece = std::move(std::get<midi::Piece>(read));
    }
  }
  std::vector<voice::Pair> pairs;
  if (piece) {
    const auto allocation = midi::allocate(*piece, set.voice_count);
    if (first_voice) {
      for (const auto& warning : piece->warnings) report.warn(warning);
      if (auto warning = midi::left_out_warning(allocation, set.prefix, set.voice_count); !warning.empty()) {
        report.warn(warning);
      }
    }
    pairs = midi::voice_pairs(*piece, allocation, midi::sounds_of(*piece, allocation), named->voice);
  } else if (first_voice) {
    // Voice 1 says what is wrong with the file, and fails: without its voice
    // there is no piece. The other voices leave that to it and write a
    // silent voice, so that the run tells the fault once.
    report.fail(failure);
    return;
  } else {
    pairs = {{voice::zero_line, 1}};
  }
  errno = 0;
  if (!voice::write_pairs(voice_file, pairs)) {
    report.fail(effects::system_failure("write", voice_file, errno ? errno : EIO));
  }
}

// Prints how many voices hold every note of the MIDI file `name`: the most
// notes held at once, which the allocation computes whatever the set. A set
// of that many voices leaves no note out and cuts none short; the number may
// be more than a set can have. Returns the status to end with.
int print_voices_needed(std::string_view program, const char* name) {
  effects::Report report(program);
  effects::Failure failure;
  auto bytes = read_whole(name, failure);
  if (!bytes) {
    report.fail(failure);
    return report.status();
  }
  auto read = midi::read_piece(*bytes, name);
  if (auto* text = std::get_if<std::string>(&read)) {
    report.fail({*text});
    return report.status();
  }
  // The count does not depend on the set, so the smallest set computes it.
  const auto allocation = midi::allocate(std::get<midi::Piece>(read), 1);
  const std::string line = std::to_string(allocation.most_at_once) + "\n";
  if (const int err = effects::write_all(STDOUT_FILENO, line.data(), line.size()); err != 0) {
    report.fail(effects::system_failure("write", "the standard output", err));
  }
  return report.status();
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view program = argc > 0 && argv[0] ? argv[0] : "midi-voice";
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  const std::string file(midi::piece_file);
  if (argc == 3 && std::string_view(argv[1]) == "--voices-needed") {
    try {
      return print_voices_needed(program, argv[2]);
    } catch (const std::bad_alloc&) {
      effects::Report(program).fail({"out of memory while reading " + std::string(argv[2])});
      return 1;
    }
  }
  // A voice generator runs as a step of its driver's run, which holds the
  // directory.
  return effects::run_voice_generator(
      argc, argv,
      {program, "A MIDI voice generator: plays one voice of " + file +
                    ", the MIDI file in the working directory.\n"
                    "Copied under a voice generator's name, {p}zent{K}de{N}, it writes the voice file\n"
                    "{p}zent{K}de{N}.kvl: voice K of the N voices that play the piece.\n"
                    "Run as midi-voice --voices-needed FILE, it prints how many voices hold every\n"
                    "note of the MIDI file FILE: the size of the smallest set that plays it whole.\n"},
      [&](effects::Report& report) { play_voice(program, report); }, "out of memory while playing " + file);
}
