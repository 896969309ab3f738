// A Standard MIDI File played by the voices of a set: its notes, which voice
// plays which, and each voice's voice file pairs.
//
// The file is read by midi_file.h, which follows the tempo map and running
// status; a note-on of velocity 0 ends a note. The sustain pedal
// (controller 64, down from 64 up) of a channel holds its notes until it is
// lifted. Each channel plays the instrument of voice.h that its program (a
// program change, 0 until the first) names, by its General MIDI family;
// channel 10 plays drums, each percussion key one of a few drums of voice.h,
// which rings for its own length whatever its note-off says. A note's
// loudness follows its velocity and, while it sounds, its channel's volume
// (controller 7) and expression (11), each by the General MIDI gain curve,
// (value / 127)^2; its pitch follows the channel's pitch bend, over the
// range that RPN 0 sets (2 semitones until it does). Reset All Controllers
// (121) centres the bend, lifts the pedal and sets the expression to 127.
//
// Every generator of a set reads the same file and computes the same
// allocation from it alone, so that the voices never need to talk to each
// other. Notes are taken in order of start time, then pitch, then channel.
// A voice plays one note at a time, and the note's release after it: a
// voice is busy from the note's start until its sound ends (sound_end():
// its key let go and its release over, or its drum done ringing), and a
// note takes the lowest voice that is not busy. A set holds the notes when
// every note, with its release, gets a voice this way: when it has at
// least as many voices as sounds ring at once (Allocation::most_at_once).
// Since the lowest voice not busy is always one of the first
// most_at_once, every set that holds the notes gives each note the same
// voice, and plays them alike. A note that finds every voice busy takes
// the voice of the one that goes by this rule: where some are in their
// release, the quietest of those goes (by its velocity, its channel's gain
// and its envelope, the release's fade included); where none is, the
// highest and the lowest pitched notes sounding (the new one among them)
// keep their voices, and of the others, the inner notes and the drums, the
// quietest at that moment goes; of equally quiet ones the older, of
// equally old ones the later in the order of notes; where every note is
// the highest or the lowest, the lowest goes. The new note, if it is the
// one, is left out; any other is cut short (a release too), or left out if
// it began too short a time before to have sounded (and taken off its
// voice, if it would have begun just then).
//
// From the same allocation every generator works out the loudest sum the
// sounds can reach, were every voice to swing the same way at once, and
// scales the piece to it: that sum is full scale, so no moment goes over
// it, and the loudest moment heard comes as near it as the voices' swings
// meet.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "generators/voice.h"
#include "rules/names.h"

namespace midi {

// The file every MIDI voice generator plays, in its working directory.
inline constexpr std::string_view piece_file = "piece.mid";
// The most voices a set has, by the naming rule.
inline constexpr int most_voices = rules::most_voices;
// The drum channel, 10 as musicians count, 9 on the wire.
inline constexpr int drum_channel = 9;

struct Note {
  double start;  // seconds from the start of the piece
  double end;    // no sooner than start; for a drum, when it stops ringing
  int pitch;     // MIDI note number, 69 is A4; a drum's percussion key
  int velocity;  // 1 … 127
  int channel;   // 0 … 15, drum_channel for a drum
  int program;   // 0 … 127, the channel's program at the note's start

  bool is_drum() const { return channel == drum_channel; }
};

// A channel's setting of a controller from `seconds` on.
struct Setting {
  double seconds;
  double value;
};

// The General MIDI gain curve: a velocity, volume or expression of `value`
// (0 … 127) as a share of full loudness, (value / 127)^2, 40 log10(value /
// 127) dB.
double gain_of(int value);

// Every channel set to `value` from the start.
std::array<std::vector<Setting>, 16> settings_at_first(double value);

struct Piece {
  std::vector<Note> notes;  // by start, then pitch, then channel
  // Each channel's settings in order of time, the first at 0 s: its gain,
  // volume and expression together (volume 100 and expression 127 until
  // set), and its bend in semitones.
  std::array<std::vector<Setting>, 16> gain = settings_at_first(gain_of(100) * gain_of(127));
  std::array<std::vector<Setting>, 16> bend = settings_at_first(0);
  // What the file's reading passed over, one line each naming the file:
  // for the user to be told.
  std::vector<std::string> warnings;
};

// A channel's setting at `seconds`: the last one at or before it.
double setting_at(const std::vector<Setting>& settings, double seconds);

// The instrument a General MIDI program plays, by its family: pianos,
// chromatic percussion (mallets), organs, guitars, basses, strings (bowed,
// plucked), ensembles, brass, reeds, pipes, synth leads and pads, and the
// rest.
const voice::Instrument& instrument_of(int program);

// When a note's sound ends, in seconds: when it stops holding its voice,
// and its instrument's release after that.
double sound_end(const Note& note);

// The drum a General MIDI percussion key plays (35 … 81).
voice::Drum drum_of(int key);

// Whether `note` is a drum on a key outside the General MIDI percussion map
// (below 35 or above 81): no drum, left out.
bool no_drum(const Note& note);

// Reads a Standard MIDI File of format 0 or 1. Returns the piece, or why it
// cannot be played (a line naming `file_name`: not MIDI, damaged, SMPTE time,
// no notes).
std::variant<Piece, std::string> read_piece(std::string_view bytes, std::string_view file_name);

struct Allocation {
  std::vector<int> voice_of;  // for each note, its voice 0 … voices - 1, or -1 when left out
  int left_out = 0;           // how many notes never sounded
  int cut_short = 0;          // how many lost their voice while they were held
  int releases_cut = 0;       // how many lost their voice in their release, after their key was let go
  int too_high = 0;           // how many were left out as too high to draw
  int no_drum = 0;            // how many drums were left out, on a key no drum plays (no_drum())
  double first_lost = 0;      // when the first of these three was lost, in seconds
  int most_at_once = 0;       // the most sounds at once, releases too: the voices that hold them all
};

// The shortest a note or drum holds its voice, in seconds.
inline constexpr double shortest_seconds = 0.03;

// When a note stops holding its voice, in seconds: when its key is let go
// (the pedal lifted), or a drum stops ringing; for a short note (a grace
// note, a note of no length), no sooner than shortest_seconds after its
// start, nor than four half periods of its pitch, so that it sounds.
double held_until(const Note& note);

// Whether `note`, cut short at `seconds`, has sounded by then.
bool sounds_before(const Note& note, double seconds);

// Whether `note` is too high for a voice to draw: above 11025 Hz, half a
// period of less than two samples (keys 125 to 127).
bool too_high(const Note& note);

// How loud `note` sounds at `seconds`, a share of full scale: its
// velocity's gain, its channel's gain then, and its envelope's decay (a
// drum's) since its start, and its release once its key is let go.
double loudness_at(const Piece& piece, const Note& note, double seconds);

// Gives the notes of `piece` (in the order read_piece() sorts them) voices
// of `voices`, by the rule above.
Allocation allocate(const Piece& piece, int voices);

// The frequency of a MIDI note number in equal temperament, A4 = 69 = 440 Hz.
double frequency_of(int pitch);

// The swing of a sound of `gain` in a piece whose sounds' gains sum to
// `loudest` at most: 32767 × gain / loudest, truncated, so that the sounds'
// swings, all one way at the loudest moment, would reach full scale, and no
// moment goes over it; 0 when `loudest` is 0.
int amplitude_of(double gain, double loudest);

// The samples every voice lasts: to the end of the last sound of the notes
// `allocation` places, drums and releases included, after the voice's
// opening sample. A file's End of Track adds nothing, but a note never let
// go ends with it.
long piece_samples(const Piece& piece, const Allocation& allocation);

// How the loudness and pitch of `note` move while it sounds, from sample
// `start` of its voice to `end`, as its channel's gain and bend say.
voice::Motion motion_of(const Piece& piece, const Note& note, long start, long end);

// A note as it sounds in a set: over samples [start, end) of its voice
// (the voice's opening sample is 0), at `gain`, its velocity's gain times
// `channel_gain`, the loudest its channel's gain is while it sounds.
struct Sound {
  long start = 0, end = 0;
  double channel_gain = 0;
  double gain = 0;
};

// Every note's sound (none for a note left out), and the loudest sum of
// the gains of the sounds at any one sample: the scale of the whole piece,
// the same for every voice, since every generator computes the same
// allocation.
struct Sounds {
  std::vector<Sound> of_note;
  double loudest = 0;
  long samples = 1;  // piece_samples()
};

// The sounds of the notes `allocation` places: each from its start to its
// release's end, cut short where the next note of its voice starts.
Sounds sounds_of(const Piece& piece, const Allocation& allocation);

// For each sample of the piece, the sum of the bounds on the sounds there
// (each the most its voice can stray from the zero line, in the units of
// the gains): never above sounds.loudest, and, times 32767 /
// sounds.loudest, never below the sum of the voices' swings.
std::vector<double> bounds_by_sample(const Piece& piece, const Sounds& sounds);

// The pairs of voice k (1 … voices) a note at a time: those voice_pairs()
// returns, each note's with the rest before it, then the rest to the end of
// the piece, so that a voice of any length is held in the memory of one
// note. The piece, allocation and sounds must outlive the player.
class VoicePlayer {
 public:
  VoicePlayer(const Piece& piece, const Allocation& allocation, const Sounds& sounds, int k);

  // Appends the next part of the voice to `pairs`; false once there is none.
  bool next(std::vector<voice::Pair>& pairs);

 private:
  const Piece& piece_;
  const Allocation& allocation_;
  const Sounds& sounds_;
  int k_;
  std::size_t next_note_ = 0;
  bool done_ = false;
  voice::Voice voice_;
};

// The voice file pairs of voice k (1 … voices): its notes in place, each at
// its amplitude in the piece's scale, rests between them, and rests to the
// end of the piece.
std::vector<voice::Pair> voice_pairs(const Piece& piece, const Allocation& allocation, const Sounds& sounds, int k);

// The one line said of the notes left out or cut short, or too high to
// draw, in a set of `voices`, without the program's name; "" when none were.
// It names the MIDI file `file`, and fix(needed) is the command that plays
// it with the set of `needed` voices, which holds every note.
std::string left_out_text(const Allocation& allocation, std::string_view file, int voices,
                          const std::function<std::string(int needed)>& fix);

// The line voice 1 of a run directory says: left_out_text() of piece.mid,
// whose fix lays out a set of the prefix `prefix` that holds every note.
std::string left_out_warning(const Allocation& allocation, std::string_view prefix, int voices);

}  // namespace midi
