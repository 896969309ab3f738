#include "play/piece.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effects/file_io.h"
#include "effects/memory.h"
#include "effects/messages.h"
#include "effects/whole_file.h"
#include "generators/midi_piece.h"
#include "rules/combiner.h"
#include "rules/draw_voice.h"
#include "rules/kernels.h"
#include "rules/mix.h"
#include "rules/names.h"
#include "rules/samples.h"
#include "rules/voice_file.h"

namespace play {
namespace {

// The most a MIDI file may hold: far more than any piece a WAV file has
// room for, and refused before a byte of it is read.
constexpr std::int64_t largest_midi_file = std::int64_t{1} << 28;

// A MIDI voice's pairs, a note at a time.
class MidiVoice final : public rules::PairSource {
 public:
  MidiVoice(const midi::Piece& piece, const midi::Allocation& allocation, const midi::Sounds& sounds, int k)
      : player_(piece, allocation, sounds, k) {}

  bool more(std::vector<rules::Pair>& pairs) override {
    scratch_.clear();
    if (!player_.next(scratch_)) return false;
    for (const voice::Pair& pair : scratch_) pairs.push_back({pair.amp, pair.n});
    return true;
  }

 private:
  midi::VoicePlayer player_;
  std::vector<voice::Pair> scratch_;
};

// The voices of a piece, voice 1 first, each with the name messages give it:
// the MIDI file's, drawn a note at a time, then the voice files'.
struct Voices {
  std::optional<midi::Piece> piece;
  midi::Allocation allocation;
  midi::Sounds sounds;
  int midi_voices = 0;
  std::vector<std::vector<rules::Pair>> added;
  std::vector<std::string> names;

  std::size_t count() const { return names.size(); }
  // The pairs of voice k (0 …) of the MIDI file, a part at a time.
  MidiVoice midi_voice(int k) const { return MidiVoice(*piece, allocation, sounds, k + 1); }
};

std::optional<midi::Piece> read_midi(const std::string& file, effects::Report& report) {
  if (auto refusal = midi_file_refusal(file)) {
    report.fail({*refusal});
    return std::nullopt;
  }
  effects::Failure failure;
  auto bytes = effects::read_whole(file.c_str(), largest_midi_file, "no MIDI piece is that long", failure);
  if (!bytes) {
    report.fail(failure);
    return std::nullopt;
  }
  auto read = midi::read_piece(*bytes, file);
  if (auto* text = std::get_if<std::string>(&read)) {
    report.fail({*text});
    return std::nullopt;
  }
  auto& piece = std::get<midi::Piece>(read);
  for (const auto& warning : piece.warnings) report.warn(warning);
  return std::move(piece);
}

// The set of the job's MIDI file: the one it names, or the smallest that
// holds every note (a set has at most most_voices, and at least one).
std::optional<rules::Set> choose_set(const Job& job, const midi::Piece& piece, effects::Report& report) {
  if (job.set) {
    auto set = rules::set_named(*job.set);
    if (!set) {
      report.fail({"no set '" + *job.set + "'; choose [e]N, N from 1 to " + std::to_string(rules::most_voices)});
    }
    return set;
  }
  // The count does not depend on the set, so the smallest set computes it.
  const int needed = midi::allocate(piece, 1).most_at_once;
  return rules::Set{"", std::clamp(needed, 1, rules::most_voices)};
}

// The command that plays the job again with the set of `needed` voices.
std::string command_with_set(const Job& job, std::string_view prefix, int needed) {
  std::string command = "orvek play --set " + std::string(rules::Set{prefix, needed}.word().view());
  for (const auto& file : job.with) command += " --with " + shell_word(file);
  return command + " " + shell_word(job.midi) + job.output_words;
}

// How far the voice of `pairs` swings from the zero line at most: its
// samples lie between the amplitudes it moves between, and a voice whose
// first pair has a count of 2 or more climbs from 0.
std::int64_t widest_swing(const std::vector<rules::Pair>& pairs) {
  std::int64_t widest = !pairs.empty() && pairs[0].n >= 2 ? rules::zero_line : 0;
  for (const rules::Pair& pair : pairs) {
    std::int64_t swing = std::int64_t{pair.amp} - rules::zero_line;
    widest = std::max(widest, swing < 0 ? -swing : swing);
  }
  return widest;
}

// Reads the voice file `name` as the curve builder reads it, saying what it
// says of it; nothing when the file cannot be drawn.
std::optional<std::vector<rules::Pair>> read_voice_file(const std::string& name, int voice_count,
                                                        effects::Report& report) {
  effects::Reader file;
  if (auto failure = file.open(name.c_str())) {
    report.fail(*failure);
    return std::nullopt;
  }
  rules::VoiceReader reader(file);
  std::vector<rules::Pair> pairs;
  for (rules::Pair pair; reader.next(pair);) pairs.push_back(pair);
  std::optional<effects::Failure> failure;
  if (reader.ended_on_fault() || file.read_failed()) failure = file.failure();
  if (!pairs.empty() && pairs[0].n >= 2) report.warn(effects::starts_from_zero_text(name));
  if (reader.loud().count > 0) {
    report.warn(effects::loud_amplitudes_text(name, reader.loud(), file.line_of(reader.loud().first_end), voice_count,
                                              "the piece's"));
  }
  file.close();
  if (failure) {
    report.fail(*failure);
    return std::nullopt;
  }
  return pairs;
}

// The MIDI file's voices in `set`, leaving `headroom` of full scale to the
// voices added beside them, and its warning of the notes that do not fit.
void add_midi_voices(const Job& job, const rules::Set& set, std::int64_t headroom, Voices& voices,
                     effects::Report& report) {
  voices.allocation = midi::allocate(*voices.piece, set.voice_count);
  const std::string warning = midi::left_out_text(voices.allocation, job.midi, set.voice_count, [&](int needed) {
    return command_with_set(job, set.prefix, needed);
  });
  if (!warning.empty()) report.warn(warning);
  voices.sounds = midi::sounds_of(*voices.piece, voices.allocation);
  // Scaled as though its loudest sum were that much louder, the piece's
  // loudest moment reaches full scale less the headroom.
  if (headroom > 0) {
    const double full = rules::highest_sample - rules::zero_line;
    const double left = full - static_cast<double>(headroom);
    voices.sounds.loudest = left > 0 ? voices.sounds.loudest * full / left : std::numeric_limits<double>::infinity();
  }
  voices.midi_voices = set.voice_count;
  for (int k = 1; k <= set.voice_count; ++k) voices.names.push_back("voice " + std::to_string(k) + " of " + job.midi);
}

// The voices of the job, in order, or nothing when one cannot be played.
std::optional<Voices> voices_of(const Job& job, Played& played, effects::Report& report) {
  Voices voices;
  std::optional<rules::Set> set;
  if (!job.midi.empty()) {
    voices.piece = read_midi(job.midi, report);
    if (!voices.piece) return std::nullopt;
    set = choose_set(job, *voices.piece, report);
    if (!set) return std::nullopt;
    played.set_word = set->word().view();
  }
  const int voice_count = (set ? set->voice_count : 0) + static_cast<int>(job.with.size());
  bool all_read = true;
  for (const auto& name : job.with) {
    if (auto pairs = read_voice_file(name, voice_count, report)) {
      voices.added.push_back(std::move(*pairs));
    } else {
      all_read = false;
    }
  }
  if (!all_read) return std::nullopt;
  if (voices.piece) {
    std::int64_t headroom = 0;
    for (const auto& pairs : voices.added) headroom += widest_swing(pairs);
    add_midi_voices(job, *set, headroom, voices, report);
  }
  for (const auto& name : job.with) voices.names.push_back(name);
  return voices;
}

// The samples voice 1 lasts, which the header counts before a sample is
// drawn: for a MIDI voice, its pairs made once to be counted.
std::int64_t first_length(const Voices& voices) {
  if (voices.midi_voices == 0) return rules::voice_length(voices.added[0]);
  MidiVoice first = voices.midi_voice(0);
  std::vector<rules::Pair> part;
  std::int64_t samples = 0;
  while (first.more(part)) {
    samples += rules::voice_length(part);
    part.clear();
  }
  return samples;
}

// Whether every voice fits in a WAV file, as the curve builders and the
// header builder require; says which does not. A MIDI voice is known to fit
// only once it is drawn.
bool voices_fit(const Voices& voices, std::int64_t first, effects::Report& report) {
  bool fit = true;
  for (std::size_t k = 0; k < voices.count(); ++k) {
    const bool midi = static_cast<int>(k) < voices.midi_voices;
    const std::int64_t length =
        k == 0 ? first
        : midi ? 0
               : rules::voice_length(voices.added[k - static_cast<std::size_t>(voices.midi_voices)]);
    if (length > rules::most_samples) {
      report.fail({effects::too_many_samples_text(voices.names[k])});
      fit = false;
    }
  }
  return fit;
}

std::optional<effects::Failure> open_output(const Job& job, effects::Writer& out) {
  if (job.out == standard_output) {
    out.adopt(STDOUT_FILENO, "the standard output");
    return std::nullopt;
  }
  return out.create_replacing(job.out.c_str(), effects::Durability::synced);
}

// What the combiner says of a piece it made: the clipped samples, and each
// voice that is not as long as voice 1.
void warn_of_piece(const Voices& voices, const rules::CombineResult& result, const effects::Report& report) {
  if (result.clipped > 0) report.warn(effects::clipping_text(result, voices.names));
  for (const auto& warning : effects::length_texts(voices.names, result)) report.warn(warning);
}

}  // namespace

std::optional<std::string> midi_file_refusal(const std::string& file) {
  struct stat status;
  if (::stat(file.c_str(), &status) != 0) {
    if (errno != ENOENT) return effects::system_failure("open", file, errno).text;
    // A score's tools name their MIDI files .midi, players .mid: the other
    // ending, where it is there, is what was meant.
    const auto dot = file.rfind('.');
    const auto slash = file.rfind('/');
    const std::string stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? file.substr(0, dot) : file;
    for (const char* ending : {".mid", ".midi", ".MID", ".MIDI", ".kar", ".rmi"}) {
      const std::string other = stem + ending;
      if (other != file && ::stat(other.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        return "there is no MIDI file " + file + "; did you mean " + other + "?";
      }
    }
    return "there is no MIDI file " + file;
  }
  if (S_ISDIR(status.st_mode))
    return file + " is a folder; name its MIDI files, as in orvek play -d wavs " + file + "/*.mid";
  if (!S_ISREG(status.st_mode)) return file + " is no regular file; name a MIDI file";
  // A Standard MIDI File opens with its header chunk, a RIFF MIDI file with
  // RIFF; anything else (a score's text, an ABC tune) is none.
  // A RIFF file is a MIDI file only with RMID after its size: the first
  // twelve bytes tell both.
  char start[12] = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return effects::system_failure("open", file, errno).text;
  const ssize_t got = ::read(fd, start, sizeof start);
  ::close(fd);
  const std::string_view head(start, got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::string_view opening = head.substr(0, 4);
  const std::string_view form = head.size() >= 12 ? head.substr(8, 4) : std::string_view();
  if (opening != "MThd" && !(opening == "RIFF" && form == "RMID")) {
    return file + " is no MIDI file: it does not open with MThd (abc2midi or lilypond make one of a score)";
  }
  return std::nullopt;
}

std::string shell_word(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Played play_piece(const Job& job, effects::Report& report) {
  Played played;
  auto voices = voices_of(job, played, report);
  if (!voices) return played;
  const std::int64_t first = first_length(*voices);
  if (!voices_fit(*voices, first, report)) return played;
  if (first == 0) report.warn(effects::empty_piece_text(voices->names[0]));

  effects::Writer out;
  if (auto failure = open_output(job, out)) {
    report.fail(*failure);
    return played;
  }
  const rules::Kernels& kernels = rules::chosen_kernels();
  // One drawer and its rows for every voice: they share the counts' values.
  rules::VoiceDrawer drawer(kernels, effects::advise_huge_page);
  std::vector<MidiVoice> midi_voices;
  midi_voices.reserve(static_cast<std::size_t>(voices->midi_voices));
  for (int k = 0; k < voices->midi_voices; ++k) midi_voices.push_back(voices->midi_voice(k));
  std::vector<rules::VoiceStream> streams;
  streams.reserve(voices->count());
  for (auto& source : midi_voices) streams.emplace_back(source, drawer);
  for (const auto& pairs : voices->added) streams.emplace_back(pairs, drawer);
  const auto result =
      rules::mix_voices(streams, first, rules::voice_bias(static_cast<int>(streams.size())), out, kernels);
  if (!result.broken.empty()) {
    for (std::size_t k : result.broken) report.fail({effects::too_many_samples_text(voices->names[k])});
    out.abandon();
    return played;
  }
  if (auto failure = out.close()) {
    report.fail(*failure);
    return played;
  }
  played.made = true;
  played.samples = result.samples;
  warn_of_piece(*voices, result, report);
  return played;
}

}  // namespace play
