// The MIDI voice generator: MIDI files written here byte by byte, played
// through whole sets, and each note's pitch measured in the piece.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "generators/midi_piece.h"
#include "generators/voice.h"
#include "rules/names.h"
#include "tests/support/midi_bytes.h"
#include "tests/support/run_dir.h"
#include "tests/support/frequency_content.h"
#include "tests/support/wav_file.h"

namespace {

namespace fs = std::filesystem;

using testing_support::RunDir;

using testing_support::midi_file;
using testing_support::midi_header;
using testing_support::Track;

// --- Playing a file through a set ----------------------------------------

struct Played {
  testing_support::RunResult result;
  std::vector<int> samples;  // the piece's samples, signed
};

// A run directory of `set` whose voice generators are the MIDI voice
// generator, as scripts/lay-out --midi makes it, with `midi` as piece.mid.
std::unique_ptr<RunDir> lay_out(const rules::Set& set, const std::string& midi) {
  auto dir = std::make_unique<RunDir>();
  dir->add_set_programs(set);
  for (int k = 1; k <= set.voice_count; ++k) dir->add_generator("midi-voice", set.voice_generator(k).view());
  dir->write(midi::piece_file, midi);
  return dir;
}

// The piece's samples, signed.
std::vector<int> samples_of(const std::string& wav) { return testing_support::read_wav(wav).samples; }

Played play(const rules::Set& set, const std::string& midi) {
  auto dir = lay_out(set, midi);
  Played played{dir->run(set.driver().view()), {}};
  played.samples = samples_of(dir->read("orvek.wav"));
  return played;
}

// The sanitizers' builds reserve more address space than a limit on it
// leaves, so the tests that set one run in the other builds alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_can_be_limited = false;
#else
constexpr bool address_space_can_be_limited = true;
#endif

constexpr rules::Set set_1{"e", 1};
constexpr rules::Set set_3{"", 3};
constexpr rules::Set set_16{"", 16};

// The set 16 is built by the preset test alone.
bool set_16_built() {
  return std::any_of(std::begin(rules::all_sets), std::end(rules::all_sets),
                     [](const rules::Set& set) { return set.prefix.empty() && set.voice_count == 16; });
}

// The note's frequency by the rule itself: equal temperament from A4 = 440 Hz.
double hz(int pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

long at(double seconds) { return std::lround(seconds * 44100); }

// The energy at `frequency` over the samples [from, to) seconds, through a
// Hann window, so that the other notes of a chord leak little into it.
double energy(const std::vector<int>& samples, double frequency, double from, double to) {
  const long first = at(from), last = std::min<long>(at(to), static_cast<long>(samples.size()));
  const double step = 2 * std::numbers::pi * frequency / 44100;
  double re = 0, im = 0;
  for (long n = first; n < last; ++n) {
    double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n - first) / (last - first));
    re += samples[n] * window * std::cos(step * n);
    im += samples[n] * window * std::sin(step * n);
  }
  return (re * re + im * im) / double(last - first) / double(last - first);
}

// The frequency near `guess` (within a semitone) that holds the most energy.
double measured_pitch(const std::vector<int>& samples, double guess, double from, double to) {
  double best = guess, most = -1;
  for (int cents = -100; cents <= 100; ++cents) {
    double frequency = guess * std::pow(2.0, cents / 1200.0);
    double e = energy(samples, frequency, from, to);
    if (e > most) most = e, best = frequency;
  }
  return best;
}

double cents_between(double a, double b) { return 1200 * std::log2(a / b); }

int peak(const std::vector<int>& samples) {
  int most = 0;
  for (int s : samples) most = std::max(most, std::abs(s));
  return most;
}

// Whether `pitch` lies within a quarter tone of one of the first eight
// harmonics of one of `notes`: where an instrument's overtones sound too.
bool among_harmonics(int pitch, const std::vector<int>& notes) {
  for (int note : notes) {
    for (int k = 1; k <= 8; ++k) {
      if (std::abs(pitch - note - 12 * std::log2(k)) < 0.5) return true;
    }
  }
  return false;
}

// Expects each of `pitches` to sound over [from, to): its pitch within 3
// cents, and far more energy than at the semitones beside it that are
// neither among them nor the harmonics of theirs or of `also`, the other
// notes sounding then.
void expect_sounding(const std::vector<int>& samples, std::vector<int> pitches, double from, double to,
                     std::vector<int> also = {}) {
  also.insert(also.end(), pitches.begin(), pitches.end());
  for (int pitch : pitches) {
    SCOPED_TRACE("pitch " + std::to_string(pitch));
    EXPECT_NEAR(cents_between(measured_pitch(samples, hz(pitch), from, to), hz(pitch)), 0, 3);
    double here = energy(samples, hz(pitch), from, to);
    for (int neighbour : {pitch - 1, pitch + 1}) {
      if (among_harmonics(neighbour, also)) continue;
      EXPECT_GT(here, 30 * energy(samples, hz(neighbour), from, to)) << "beside it " << neighbour;
    }
  }
}

// Expects `pitch` not to sound over [from, to) while `loud` does.
void expect_silent(const std::vector<int>& samples, int pitch, int loud, double from, double to) {
  EXPECT_LT(energy(samples, hz(pitch), from, to) * 100, energy(samples, hz(loud), from, to))
      << "pitch " << pitch << " sounds";
}

// How long the instruments of voice.h fade out after a note ends: program
// 0, the piano, which a channel plays until its first program change,
// program 19, the church organ, and program 73, the flute.
constexpr double piano_release = 0.3;
constexpr double organ_release = 0.13;
constexpr double flute_release = 0.13;

// 1 + the samples to the end of the last note plus its release.
std::size_t length_for(double last_end, double release = piano_release) {
  return 1 + static_cast<std::size_t>(at(last_end + release));
}

// --- The tests ----------------------------------------------------------------

// Format 1, a tempo track, and a tempo change half-way: an A4 for two beats
// at 120 bpm (1 s), then, a beat at 240 bpm later (0.25 s, the A4's
// release over, so that one voice holds both), running status carries a C5
// for two beats (0.5 s), its note-off a note-on of velocity 0; on an organ,
// which holds its level, at full volume.
TEST(Midi, FollowsATempoChangeAndRunningStatus) {
  Track tempo;
  tempo.tempo(0, 500000).tempo(960, 250000);
  Track notes;
  notes.program(0, 0, 19).control(0, 0, 7, 127).on(0, 0, 69, 127).raw(960, {69, 0}).raw(480, {72, 64}).raw(960, {72, 0});
  auto played = play(set_1, midi_file(1, 480, {tempo, notes}));
  EXPECT_EQ(played.result.status, 0) << played.result.errors;
  EXPECT_EQ(played.result.errors, "");
  EXPECT_EQ(played.samples.size(), length_for(1.75, organ_release));
  expect_sounding(played.samples, {69}, 0.05, 0.95);
  expect_sounding(played.samples, {72}, 1.3, 1.7);
  expect_silent(played.samples, 72, 69, 0.05, 0.95);
  expect_silent(played.samples, 69, 72, 1.3, 1.7);
  // Loudness follows velocity by the General MIDI gain curve, (64 / 127)^2,
  // one voice at full velocity and full volume reaching near full scale.
  auto peak_in = [&](double from, double to) {
    return peak({played.samples.begin() + at(from), played.samples.begin() + at(to)});
  };
  EXPECT_GT(peak_in(0.0, 0.9), 30000);
  EXPECT_LE(peak_in(0.0, 0.9), 32767);
  EXPECT_NEAR(double(peak_in(1.25, 1.35)) / peak_in(0.0, 0.1), 64.0 * 64 / (127 * 127), 0.01);
  // The note fades out over the organ's 0.13 s after its end, and the fade
  // ends on the zero line.
  EXPECT_GT(peak_in(1.75, 1.77), 5000);
  EXPECT_LT(peak_in(1.83, 1.85), peak_in(1.75, 1.77) / 2);
  EXPECT_EQ(played.samples.back(), 0);
  // And it rises over the organ's first 8 ms rather than starting at full swing.
  EXPECT_LT(peak_in(0.0, 0.003), peak_in(0.010, 0.02) / 2);
}

// Format 0, 96 ticks a quarter note at the default 120 bpm: a chord of C
// major for two beats (1 s), spread over the three voices, then a beat
// later, the chord's release of 0.3 s over, an A4.
TEST(Midi, SpreadsAChordOverTheVoices) {
  Track track;
  track.on(0, 0, 60).on(0, 0, 64).on(0, 0, 67).off(192, 0, 60).off(0, 0, 64).off(0, 0, 67).on(96, 0, 69).off(96, 0, 69);
  auto played = play(set_3, midi_file(0, 96, {track}));
  EXPECT_EQ(played.result.status, 0) << played.result.errors;
  EXPECT_EQ(played.result.errors, "");
  EXPECT_EQ(played.samples.size(), length_for(2.0));
  expect_sounding(played.samples, {60, 64, 67}, 0.05, 0.95);
  expect_sounding(played.samples, {69}, 1.6, 1.95);
  expect_silent(played.samples, 64, 69, 1.6, 1.95);
  EXPECT_LE(peak(played.samples), 32767);
}

// The tune survives a small set: a bass line, a chord of three inside and a
// tune above it that enters at 0.5 s, on flutes, through three voices. At
// 0 s the chord's middle note is left out (the bass and the chord's top
// are the lowest and the highest then; of the inner notes, equally loud
// and old, the later in order goes); at 0.5 s the tune takes the voice of
// the chord's top, which is then an inner note, cut short; each later note
// of the tune takes its own voice again, cutting short the release of the
// note before it, which goes before any note held. Six sound at once at
// 1 s: the bass, the chord, the tune's first note in its release and its
// second. Voice 1 says so once.
TEST(Midi, TheTuneSurvivesASmallSet) {
  Track track;
  for (int channel : {0, 1, 2}) track.program(0, channel, 73);
  track.on(0, 2, 52).on(0, 1, 60).on(0, 1, 64).on(0, 1, 67);
  const int tune[] = {76, 79, 84, 79};
  for (int i = 0; i < 4; ++i) track.on(i == 0 ? 480 : 0, 0, tune[i]).off(480, 0, tune[i]);
  track.off(0, 2, 52).off(0, 1, 60).off(0, 1, 64).off(0, 1, 67);
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  EXPECT_EQ(played.result.errors,
            "zent1de3: piece.mid: 1 note left out, 1 cut short and 3 releases cut short, the first at 0.00 s: 6 "
            "sound at once, and the set has 3 voices; a set of 6 holds them all (scripts/lay-out --midi piece.mid 6 "
            "DIR)\n");
  EXPECT_EQ(played.samples.size(), length_for(2.5, flute_release));
  expect_sounding(played.samples, {52, 60, 67}, 0.05, 0.45);
  expect_silent(played.samples, 64, 60, 0.05, 0.45);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const double from = 0.55 + 0.5 * i, to = from + 0.4;
    expect_sounding(played.samples, {52, 60, tune[i]}, from, to);
    expect_silent(played.samples, 67, 60, from, to);
    expect_silent(played.samples, 64, 60, from, to);
  }
}

// The warning names the set that would hold every note, up to the largest
// there is: 256 notes at once fit the set e256; 257 fit none. The notes all
// start together, on three channels at 96 ticks a quarter note, and last half
// a second; through one voice, every note but one is left out before its
// first swing.
TEST(Midi, NamesTheSetThatHoldsEveryNoteUpToTheLargest) {
  struct Case {
    int notes;
    std::string set_named;
  };
  const Case cases[] = {
      {256, "a set of 256 holds them all (scripts/lay-out --midi piece.mid e256 DIR)"},
      {257, "no set holds them all, a set has at most 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes);
    Track track;
    for (int i = 0; i < c.notes; ++i) track.on(0, i / 86, 20 + i % 86);
    for (int i = 0; i < c.notes; ++i) track.off(i == 0 ? 96 : 0, i / 86, 20 + i % 86);
    auto played = play(set_1, midi_file(0, 96, {track}));
    EXPECT_EQ(played.result.status, 0);
    EXPECT_EQ(played.result.errors, "ezent1de1: piece.mid: " + std::to_string(c.notes - 1) +
                                        " notes left out, the first at 0.00 s: " + std::to_string(c.notes) +
                                        " sound at once, and the set has 1 voice; " + c.set_named + "\n");
  }
}

// No note vanishes without a word: a note of 10 ms before another, a note
// of no length, each sounds for 30 ms at least (or four half periods of a
// low note) and then its release; where that would take a voice another
// note needs, it is counted cut short; a note too high to draw is counted.
// On flutes, whose release is 0.13 s.
TEST(Midi, NoNoteVanishesWithoutAWord) {
  // 480 ticks a quarter note at 120 bpm: a tick is 1/960 s.
  Track grace;
  grace.program(0, 0, 73).on(0, 0, 43).off(10, 0, 43).on(0, 0, 72).off(950, 0, 72);
  Track no_length;
  no_length.program(0, 0, 73).on(0, 0, 67).off(0, 0, 67);
  Track too_high;
  too_high.program(0, 0, 73).on(0, 0, 127).on(0, 0, 69).off(960, 0, 127).off(0, 0, 69);
  struct Case {
    const char* name;
    rules::Set set;
    std::string file;
    int short_pitch;
    std::string warning;
    double length;  // seconds
  };
  const Case cases[] = {
      {"a grace note", set_3, midi_file(0, 480, {grace}), 43, "", 1 + flute_release},
      // The main note, higher, takes the one voice 10 ms into the grace
      // note, before its first swing (of 1.5 periods of 98 Hz) is over.
      {"a grace note in a set of one", set_1, midi_file(0, 480, {grace}), 0,
       "ezent1de1: piece.mid: 1 note left out, the first at 0.01 s: 2 sound at once, and the set has 1 voice; a "
       "set of 2 holds them all (scripts/lay-out --midi piece.mid e2 DIR)\n",
       1 + flute_release},
      {"a note of no length", set_3, midi_file(0, 480, {no_length}), 67, "", 0.03 + flute_release},
      {"a note too high", set_3, midi_file(0, 480, {too_high}), 0,
       "zent1de3: piece.mid: 1 note above 11025 Hz (keys 125 to 127), higher than a voice draws, left out\n",
       1 + flute_release},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto played = play(c.set, c.file);
    EXPECT_EQ(played.result.status, 0);
    EXPECT_EQ(played.result.errors, c.warning);
    EXPECT_EQ(played.samples.size(), length_for(c.length, 0));
    if (c.short_pitch > 0) {
      // It sounds at its pitch in its first 30 ms, and is gone after its release.
      EXPECT_GT(energy(played.samples, hz(c.short_pitch), 0, 0.03), 1000 * energy(played.samples, hz(c.short_pitch), 0.3, 0.33));
      EXPECT_GT(testing_support::rms(testing_support::stretch(played.samples, 0.005, 0.01)), 1000);
    }
  }
}

// A note sounds from its note-on: its first swing already rises, to as
// much of the attack as has passed by its end. A flute (one swing a half
// period, rising over 40 ms) playing a C0 (16.35 Hz, a half period of
// 30.6 ms) and an A4 (1.1 ms), each alone.
TEST(Midi, ANoteSoundsFromItsNoteOn) {
  for (int pitch : {12, 69}) {
    SCOPED_TRACE(pitch);
    Track track;
    track.program(0, 0, 73).on(0, 0, pitch).off(960, 0, pitch);
    auto played = play(set_1, midi_file(0, 480, {track}));
    EXPECT_EQ(played.result.status, 0);
    const double half_period = 1 / (2 * hz(pitch));
    const auto first = testing_support::stretch(played.samples, 0, half_period + 0.0001);
    EXPECT_GT(testing_support::peak(first), 0.9 * std::min(1.0, half_period / 0.04) * peak(played.samples));
  }
}

// The piece ends when its last sound ends: a note's release, a drum's
// ring, whichever is later; an End of Track far after the last note adds
// no silence, while a note never let go lasts to the end of the file. A
// crash rings 1.5 s, a closed hi-hat 0.08 s; a pad (program 88) releases
// over 0.6 s.
TEST(Midi, ThePieceEndsWhenItsLastSoundEnds) {
  Track drum_last;
  drum_last.on(0, 0, 60).off(480, 0, 60).on(480, 9, 49).off(48, 9, 49);
  Track pad;
  pad.program(0, 0, 88).on(0, 0, 60).off(960, 0, 60).on(384, 9, 42).off(48, 9, 42);
  struct Case {
    const char* name;
    std::string file;
    double seconds;
  };
  const Case cases[] = {
      {"a crash after the last note", midi_file(0, 480, {drum_last}), 1.0 + 1.5},
      {"an End of Track 20 s after the last note",
       midi_header(0, 1, 480) + Track().on(0, 0, 60).off(480, 0, 60).chunk(19200), 0.5 + piano_release},
      {"a note never let go", midi_header(0, 1, 480) + Track().on(0, 0, 60).chunk(1920), 2.0 + piano_release},
      {"a release longer than the drum after it", midi_file(0, 480, {pad}), 1.0 + 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto played = play(set_3, c.file);
    EXPECT_EQ(played.result.status, 0);
    EXPECT_EQ(played.result.errors, "");
    EXPECT_EQ(played.samples.size(), length_for(c.seconds, 0));
    // Still sounding a tenth of a second before the end, and silent at it.
    EXPECT_GT(testing_support::peak(testing_support::stretch(played.samples, c.seconds - 0.2, c.seconds - 0.1)), 0);
    EXPECT_EQ(played.samples.back(), 0);
  }
}

// Channel 10 plays drums, each ringing for its own length whatever its
// note-off says: a kick, a snare, a closed hi-hat, a crash, a low floor
// tom and a high tom, one after the other, each measured alone. voice.h's
// drums ring 0.35, 0.3, 0.08, 1.5 and 0.45 s.
TEST(Midi, PlaysTheDrums) {
  using testing_support::Frequencies;
  using testing_support::stretch;
  Track track;
  // 480 ticks a quarter note at 120 bpm: 960 ticks a second.
  track.on(0, 9, 36).off(48, 9, 36).on(432, 9, 38).off(48, 9, 38).on(432, 9, 42).off(48, 9, 42);
  track.on(432, 9, 49).off(48, 9, 49).on(1392, 9, 41).off(48, 9, 41).on(432, 9, 50).off(48, 9, 50);
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0) << played.result.errors;
  EXPECT_EQ(played.result.errors, "");
  // The last drum, the high tom, struck at 3.5 s, rings to the end.
  EXPECT_EQ(played.samples.size(), 1 + static_cast<std::size_t>(at(3.5 + 0.45)));
  const auto& x = played.samples;
  // The kick: low, and falling in pitch.
  const Frequencies kick(stretch(x, 0, 0.3));
  EXPECT_GT(kick.share(0, 200), 0.8);
  EXPECT_GT(Frequencies(stretch(x, 0, 0.05)).strongest(40, 400), 1.3 * Frequencies(stretch(x, 0.1, 0.3)).strongest(40, 400));
  // The snare: a tuned shell under a burst, its centroid between 0.5 and
  // 1.5 kHz, its shell (150 to 400 Hz) and its wires (2 to 8 kHz) both
  // there; from a little before the stroke, so that the window's rise
  // hides none of it.
  const Frequencies snare(stretch(x, 0.4, 0.75));
  EXPECT_GT(snare.centroid(), 500);
  EXPECT_LT(snare.centroid(), 1500);
  EXPECT_GT(snare.share(150, 400), 0.3);
  EXPECT_GT(snare.share(2000, 8000), 0.03);
  // The closed hi-hat: higher still, and short.
  const Frequencies hat(stretch(x, 1.0, 1.1));
  EXPECT_GT(hat.centroid(), 6000);
  EXPECT_LT(snare.centroid(), hat.centroid());
  EXPECT_EQ(testing_support::rms(stretch(x, 1.15, 1.45)), 0);
  // The crash: high, and still ringing after 0.8 s.
  EXPECT_GT(Frequencies(stretch(x, 1.5, 1.7)).centroid(), 4000);
  EXPECT_GT(testing_support::rms(stretch(x, 2.3, 2.5)), 0.05 * testing_support::rms(stretch(x, 1.5, 1.6)));
  // The toms: low tones, the floor tom below the high one.
  const double floor_tom = Frequencies(stretch(x, 3.0, 3.3)).strongest(30, 400);
  const double high_tom = Frequencies(stretch(x, 3.5, 3.8)).strongest(30, 400);
  EXPECT_GT(floor_tom, 40);
  EXPECT_LT(floor_tom, 100);
  EXPECT_GT(high_tom, 1.6 * floor_tom);
  EXPECT_LT(high_tom, 250);
}

// A key outside the General MIDI percussion map (35 to 81) is no drum:
// silent, and counted in voice 1's line. A kick at 0 s, key 87 at 0.5 s,
// key 30 at 1 s; the kick (0.35 s) alone sounds.
TEST(Midi, AKeyOutsideThePercussionMapIsSilentAndCounted) {
  Track track;
  track.on(0, 9, 36).off(48, 9, 36).on(432, 9, 87).off(48, 9, 87).on(432, 9, 30).off(48, 9, 30);
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  EXPECT_EQ(played.result.errors,
            "zent1de3: piece.mid: 2 drums on a key outside the General MIDI percussion map (35 to 81), left out\n");
  EXPECT_EQ(played.samples.size(), 1 + static_cast<std::size_t>(at(0.35)));
  EXPECT_GT(testing_support::peak(testing_support::stretch(played.samples, 0, 0.1)), 0);
}

// The kit's balance and attack, each drum struck alone at velocity 100 a
// second apart and measured from a little before its stroke (a window
// rising from zero at the stroke would hide its attack): the kick starts
// with a beater, its 2-8 kHz share within 10 dB of a General MIDI
// SoundFont's (-21 to -25 dB); the open hi-hat, the crash and the ride at
// least 4 dB under the kick over their first 0.1 s.
TEST(Midi, TheKitHasAnAttackAndABalance) {
  using testing_support::Frequencies;
  using testing_support::rms;
  using testing_support::stretch;
  const int keys[] = {36, 46, 49, 51};
  Track track;
  for (std::size_t i = 0; i < std::size(keys); ++i) track.on(i == 0 ? 960 : 912, 9, keys[i]).off(48, 9, keys[i]);
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.errors, "");
  const auto& x = played.samples;
  const double kick_share = 10 * std::log10(Frequencies(stretch(x, 0.9, 1.3)).share(2000, 8000));
  EXPECT_GT(kick_share, -35);
  EXPECT_LT(kick_share, -11);
  const double kick = rms(stretch(x, 1, 1.1));
  for (std::size_t i = 1; i < std::size(keys); ++i) {
    const double t = 1.0 + static_cast<double>(i);
    EXPECT_LT(testing_support::db(rms(stretch(x, t, t + 0.1)) / kick), -4) << keys[i];
  }
}

// Every family rings out after its note-off: a C4 held 1 s on a program of
// each family, its level 0.1 s after the note-off (over 10 ms) no more
// than 60 dB under its level just before.
TEST(Midi, EveryFamilyRingsOutAfterItsNoteOff) {
  Track track;
  for (int family = 0; family < 16; ++family) {
    track.program(family == 0 ? 0 : 1440, 0, 8 * family).on(0, 0, 60).off(960, 0, 60);
  }
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.errors, "");
  for (int family = 0; family < 16; ++family) {
    const double off = 2.5 * family + 1;
    const double before = testing_support::rms(testing_support::stretch(played.samples, off - 0.2, off - 0.05));
    const double after = testing_support::rms(testing_support::stretch(played.samples, off + 0.095, off + 0.105));
    EXPECT_GT(after, before / 1000) << "program " << 8 * family;
  }
}

// The programs play the instruments of their General MIDI families, each
// with its own envelope (a struck or plucked string dies away, an organ and
// the winds hold their level, bowed strings rise slowly) and its own
// colour: a C4 held for 1.5 s on each of six programs, two seconds
// apart, measured alone.
TEST(Midi, EachFamilyHasItsOwnEnvelopeAndHarmonics) {
  using testing_support::rms;
  using testing_support::Frequencies;
  using testing_support::stretch;
  enum Envelope { dies_away, holds, rises_slowly };
  struct Case {
    int program;
    const char* name;
    Envelope envelope;
    double lowest_centroid, highest_centroid;  // multiples of the fundamental, over 0.3 … 0.8 s
  };
  const Case cases[] = {
      // The bright families near the centroids a General MIDI SoundFont
      // gives these programs at C4 (piano 1.4, violin 2.8, trumpet 5.5,
      // church organ 4.7 times the fundamental), the soft ones soft.
      {0, "acoustic grand piano", dies_away, 1.2, 2.0}, {40, "violin", rises_slowly, 2.0, 4.0},
      {73, "flute", holds, 1.0, 1.2},                   {56, "trumpet", holds, 3.5, 8.0},
      {19, "church organ", holds, 3.0, 7.0},            {45, "pizzicato strings", dies_away, 1.0, 1.4}};
  Track track;
  for (const auto& c : cases) track.program(0, 0, c.program).on(0, 0, 60).off(1440, 0, 60).raw(480, {0xFF, 0x01, 0x00});
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  EXPECT_EQ(played.result.errors, "");
  const double f = hz(60);
  double piano_decay = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const double t = 2.0 * static_cast<double>(i);
    auto level = [&](double from, double to) { return rms(stretch(played.samples, t + from, t + to)); };
    const double start = level(0, 0.02) / level(0.3, 0.4), decay = level(1.0, 1.2) / level(0.05, 0.15);
    const double held = testing_support::db(level(1.0, 1.2) / level(0.3, 0.4));
    switch (c.envelope) {
      case dies_away: EXPECT_LT(decay, 0.6); break;
      case holds:
        EXPECT_GT(start, 0.2);
        EXPECT_NEAR(held, 0, 1);
        break;
      case rises_slowly:
        EXPECT_LT(start, 0.2);
        EXPECT_NEAR(held, 0, 1);
        break;
    }
    if (c.program == 0) piano_decay = decay;
    // A plucked string dies away sooner than a struck one.
    if (c.program == 45) {
      EXPECT_LT(decay, piano_decay / 2);
    }
    const Frequencies frequencies(stretch(played.samples, t + 0.3, t + 0.8));
    EXPECT_GT(frequencies.centroid(), c.lowest_centroid * f);
    EXPECT_LT(frequencies.centroid(), c.highest_centroid * f);
    auto harmonic = [&](int k) { return 10 * std::log10(frequencies.at(k * f) / frequencies.at(f)); };
    switch (c.program) {
      case 0: EXPECT_GT(harmonic(2), -8); break;  // a struck string: every harmonic
      case 73:  // nearly a sine
        EXPECT_LT(harmonic(2), -40);
        EXPECT_LT(harmonic(3), -12);
        break;
    }
  }
}

// The sustain pedal of a note's own channel holds it past its note-off until
// the pedal goes up; another channel's pedal does not.
TEST(Midi, TheSustainPedalHoldsTheNotesOfItsChannel) {
  struct Case {
    const char* name;
    int pedal_channel;
    double end;  // when the note ends
  };
  const Case cases[] = {{"its own channel", 0, 1.5}, {"another channel", 1, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track track;
    // C4 from 0 to 0.5 s, the pedal down from 0.25 s to 1.5 s.
    track.on(0, 0, 60).pedal(240, c.pedal_channel, true).off(240, 0, 60).pedal(960, c.pedal_channel, false);
    auto played = play(set_3, midi_file(0, 480, {track}));
    EXPECT_EQ(played.result.status, 0);
    EXPECT_EQ(played.result.errors, "");
    // A piece with notes held to the end lasts to the pedal; the last event
    // ends the other.
    EXPECT_EQ(played.samples.size(), length_for(c.end));
    expect_sounding(played.samples, {60}, 0.05, 0.45);
    std::vector<int> after(played.samples.begin() + std::min<long>(at(0.5 + piano_release + 0.01), played.samples.size()),
                           played.samples.begin() + std::min<long>(at(1.4), played.samples.size()));
    if (c.end > 1) {
      expect_sounding(played.samples, {60}, 0.6, 1.4);
    } else {
      EXPECT_EQ(peak(after), 0);
    }
  }
}

// The piece sets its own level: the loudest sum its sounds can reach, by
// the allocation every voice computes, is full scale, whatever the set
// that holds the notes. A tune of one note at a time, each let go 0.15 s
// before the next (the flute's release of 0.13 s over), peaks near full
// scale through the sets e1, 3, e10 and 16, alike; the same chords with a
// tune, of five sounds at once, through ten voices or sixteen are the same
// samples.
TEST(Midi, ThePieceSetsItsLevelWhateverTheSet) {
  if (!set_16_built()) GTEST_SKIP() << "the set 16 is not built (ORVEK_EXTRA_SETS=16, as the preset test has it)";
  Track tune;
  tune.program(0, 0, 73);
  for (int pitch : {72, 74, 76, 77, 79}) tune.on(pitch == 72 ? 0 : 144, 0, pitch, 90).off(96, 0, pitch);
  const std::string line = midi_file(0, 480, {tune});
  std::vector<std::vector<int>> played;
  for (const rules::Set& set : {set_1, set_3, rules::Set{"e", 10}, set_16}) {
    SCOPED_TRACE(set.voice_count);
    auto one = play(set, line);
    EXPECT_EQ(one.result.status, 0);
    EXPECT_EQ(one.result.errors, "");
    EXPECT_GT(peak(one.samples), 0.97 * 32767);
    played.push_back(one.samples);
  }
  EXPECT_TRUE(played[0] == played[1] && played[1] == played[2] && played[2] == played[3]);

  Track band;
  band.program(0, 0, 48).program(0, 1, 73);
  for (int pitch : {48, 55, 64}) band.on(0, 0, pitch, 70);
  band.on(0, 1, 76, 100).off(336, 1, 76).on(144, 1, 79, 100).off(480, 1, 79).off(0, 0, 48).off(0, 0, 55).off(0, 0, 64);
  const std::string piece = midi_file(0, 480, {band});
  auto ten = play({"", 10}, piece), sixteen = play(set_16, piece);
  EXPECT_EQ(ten.result.errors + sixteen.result.errors, "");
  EXPECT_TRUE(ten.samples == sixteen.samples);
  EXPECT_GT(peak(ten.samples), 0.8 * 32767);
  EXPECT_LE(peak(ten.samples), 32767);
}

// amplitude_of: 32767 × gain / loudest, truncated; a sound that is the
// loudest alone is 32767, N of full gain together 32767 / N each.
TEST(MidiLevel, AnAmplitudeIsItsShareOfTheLoudestSum) {
  struct Case {
    double gain, loudest;
    int amplitude;
  };
  const Case cases[] = {{1, 1, 32767},         {0.25, 0.25, 32767}, {1, 3, 10922}, {1, 16, 2047},
                        {0.5, 1, 16383},       {1, 64, 511},        {0, 1, 0},     {1, 0, 0},
                        {0.1 + 0.2, 0.3, 32767}, {1.0 / 3, 1.0 / 3, 32767}, {0.7, 0.7, 32767}};
  for (const auto& c : cases) {
    EXPECT_EQ(midi::amplitude_of(c.gain, c.loudest), c.amplitude) << c.gain << " of " << c.loudest;
  }
  // Gains that sum to the loudest never sum to more than 32767 once truncated.
  for (int n = 1; n <= 64; ++n) {
    double loudest = 0;
    std::vector<double> gains;
    for (int i = 0; i < n; ++i) gains.push_back(midi::gain_of(1 + (37 * i) % 127)), loudest += gains.back();
    long sum = 0;
    for (double gain : gains) sum += midi::amplitude_of(gain, loudest);
    EXPECT_LE(sum, 32767) << n;
    EXPECT_GT(sum, 32767 - n) << n;
  }
}

// The pedal is down from 64 up, and up below.
TEST(Midi, ThePedalIsDownFrom64) {
  struct Case {
    int value;
    bool holds;
  };
  for (const Case c : {Case{0, false}, Case{63, false}, Case{64, true}, Case{127, true}}) {
    SCOPED_TRACE(c.value);
    Track track;
    // C4 from 0 to 0.5 s on a flute, the pedal set at 0.25 s and released at 1 s.
    track.program(0, 0, 73).on(0, 0, 60).control(240, 0, 64, c.value).off(240, 0, 60).control(480, 0, 64, 0);
    auto played = play(set_1, midi_file(0, 480, {track}));
    EXPECT_EQ(played.result.status, 0);
    EXPECT_EQ(played.samples.size(), length_for(c.holds ? 1.0 : 0.5, flute_release));
    const double after = testing_support::rms(testing_support::stretch(played.samples, 0.7, 0.9));
    if (c.holds) {
      expect_sounding(played.samples, {60}, 0.7, 0.9);
    } else {
      EXPECT_EQ(after, 0);
    }
  }
}

// A channel's gain is a list of changes: a volume set at the instant of
// the change before it replaces that change, and one that leaves the gain
// as it was is not kept. Volumes 100, 80 and 90 are (100 / 127)^2,
// (80 / 127)^2 and (90 / 127)^2 of full gain by the General MIDI curve,
// 40 log10(value / 127) dB, at full expression.
TEST(Midi, KeepsOnlyTheVolumeChangesThatChangeTheGain) {
  struct Change {
    std::uint32_t delta;  // ticks after the change before; 480 are 0.5 s
    int volume;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<midi::Setting> gain;
  };
  auto of = [](int volume) { return (volume / 127.0) * (volume / 127.0); };
  const Case cases[] = {
      {"80 then 100 at one instant, back where it was", {{480, 80}, {0, 100}}, {{0, of(100)}}},
      {"80 then 90 at one instant", {{480, 80}, {0, 90}}, {{0, of(100)}, {0.5, of(90)}}},
      {"80, then 80 again later", {{480, 80}, {480, 80}}, {{0, of(100)}, {0.5, of(80)}}},
      {"100 again", {{480, 100}}, {{0, of(100)}}},
      {"80, then 100 later", {{480, 80}, {480, 100}}, {{0, of(100)}, {0.5, of(80)}, {1, of(100)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track track;
    track.program(0, 0, 19).control(0, 0, 7, 100).on(0, 0, 60);
    for (const auto& change : c.changes) track.control(change.delta, 0, 7, change.volume);
    track.off(480, 0, 60);
    auto read = midi::read_piece(midi_file(0, 480, {track}), "piece.mid");
    ASSERT_TRUE(std::holds_alternative<midi::Piece>(read));
    const auto& gain = std::get<midi::Piece>(read).gain[0];
    ASSERT_EQ(gain.size(), c.gain.size());
    for (std::size_t i = 0; i < gain.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_DOUBLE_EQ(gain[i].seconds, c.gain[i].seconds);
      EXPECT_NEAR(gain[i].value, c.gain[i].value, 1e-12);
    }
  }
}

// Volume (controller 7) and expression (11) are followed while a note
// sounds, by the General MIDI curve, 40 log10(value / 127) dB: an organ's
// C4 faded in from volume 0 to 127 over 2 s, in steps of 10 ms, then held,
// then its expression set to 64 at 2.5 s; the volume set to 64 beside it
// at 3 s, the two gains multiplied; Reset All Controllers at 3.5 s, which
// lifts the expression to 127 and leaves the volume.
TEST(Midi, FollowsVolumeAndExpressionDuringANote) {
  using testing_support::db;
  using testing_support::rms;
  using testing_support::stretch;
  Track track;
  track.program(0, 0, 19).control(0, 0, 7, 0).on(0, 0, 60);
  // 480 ticks a quarter note at 120 bpm: 9.6 ticks are 10 ms; 200 steps of
  // 127 / 200, at whole ticks.
  long tick = 0;
  for (int step = 1; step <= 200; ++step) {
    const long at = std::lround(step * 9.6);
    track.control(static_cast<std::uint32_t>(at - tick), 0, 7, step * 127 / 200);
    tick = at;
  }
  track.control(static_cast<std::uint32_t>(2400 - tick), 0, 11, 64).control(480, 0, 7, 64).control(480, 0, 121, 0);
  track.off(480, 0, 60);
  auto played = play(set_1, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  EXPECT_EQ(played.result.errors, "");
  const auto& x = played.samples;
  const double full = rms(stretch(x, 2.1, 2.4));
  // Faded in from nothing.
  EXPECT_LT(rms(stretch(x, 0, 0.02)), full / 300);
  for (double t : {0.5, 1.0, 1.5}) {
    SCOPED_TRACE(t);
    const double volume = static_cast<int>(t / 0.01) * 127 / 200;
    EXPECT_NEAR(db(rms(stretch(x, t + 0.001, t + 0.009)) / full), 40 * std::log10(volume / 127), 1);
  }
  EXPECT_NEAR(db(rms(stretch(x, 2.6, 2.9)) / full), 40 * std::log10(64.0 / 127), 0.5);
  EXPECT_NEAR(db(rms(stretch(x, 3.1, 3.4)) / full), 2 * 40 * std::log10(64.0 / 127), 0.5);
  EXPECT_NEAR(db(rms(stretch(x, 3.6, 3.9)) / full), 40 * std::log10(64.0 / 127), 0.5);
}

// Two channels at volumes 127 and 30, a tune over an accompaniment: the
// tune is 40 log10(127 / 30) = 25.1 dB louder.
TEST(Midi, EachChannelAtItsOwnVolume) {
  Track track;
  track.program(0, 0, 73).program(0, 1, 73).control(0, 0, 7, 127).control(0, 1, 7, 30);
  track.on(0, 0, 69).on(0, 1, 48).off(960, 0, 69).off(0, 1, 48);
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  const double tune = energy(played.samples, hz(69), 0.2, 0.9), below = energy(played.samples, hz(48), 0.2, 0.9);
  EXPECT_NEAR(10 * std::log10(tune / below), 40 * std::log10(127.0 / 30), 1);
}

// Pitch bend is followed while a note sounds, over the range RPN 0 sets: a
// flute's A4, bent at 0.5 s to the top (8191 of 8192 of 2 semitones, the
// range until RPN 0 sets one), at 1.5 s to half way down with the range
// set to 12 semitones (-6), and back to the middle by Reset All
// Controllers at 2.5 s; another channel's bend does not move it.
TEST(Midi, FollowsThePitchBendOverItsRange) {
  Track track;
  track.program(0, 0, 73).on(0, 0, 69).bend(0, 1, 4000).bend(480, 0, 8191);
  track.bend_range(960, 0, 12).bend(0, 0, -4096).control(960, 0, 121, 0).off(480, 0, 69);
  auto played = play(set_1, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  EXPECT_EQ(played.result.errors, "");
  struct Window {
    double from, to, semitones;
  };
  for (const Window w : {Window{0.1, 0.45, 0}, Window{0.6, 1.45, 2 * 8191.0 / 8192}, Window{1.6, 2.45, -6},
                         Window{2.6, 2.95, 0}}) {
    SCOPED_TRACE(w.from);
    const double expected = 440 * std::pow(2.0, w.semitones / 12);
    EXPECT_NEAR(cents_between(measured_pitch(played.samples, expected, w.from, w.to), expected), 0, 3);
  }
}

// A bend at either end: all the way down is -2 semitones exactly, and the
// top 8191 / 8192 of 2; data entry for RPN 1, the fine tuning, sets no
// range. A flute's A4 for 1 s, bent from its start.
TEST(Midi, BendsToTheEndsOfItsRange) {
  struct Case {
    const char* name;
    int bend;
    std::vector<std::pair<int, int>> controls_first;  // controller, value
    double semitones;
  };
  const Case cases[] = {{"all the way down", -8192, {}, -2},
                        {"all the way up", 8191, {}, 2 * 8191.0 / 8192},
                        {"after RPN 1 data entry of 12", 8191, {{101, 0}, {100, 1}, {6, 12}}, 2 * 8191.0 / 8192},
                        // Choosing an NRPN leaves no RPN chosen, RPN 0 included.
                        {"after RPN 0, then an NRPN, data entry of 12", 8191, {{101, 0}, {100, 0}, {98, 0}, {6, 12}},
                         2 * 8191.0 / 8192},
                        // RPN 0's data: its semitones (controller 6), then its cents (38).
                        {"after RPN 0 data entry of 2 semitones and 50 cents", 8191,
                         {{101, 0}, {100, 0}, {6, 2}, {38, 50}}, 2.5 * 8191 / 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track track;
    track.program(0, 0, 73);
    for (auto [controller, value] : c.controls_first) track.control(0, 0, controller, value);
    track.bend(0, 0, c.bend).on(0, 0, 69).off(480, 0, 69);
    auto played = play(set_1, midi_file(0, 240, {track}));
    EXPECT_EQ(played.result.status, 0);
    EXPECT_EQ(played.result.errors, "");
    const double expected = 440 * std::pow(2.0, c.semitones / 12);
    EXPECT_NEAR(cents_between(measured_pitch(played.samples, expected, 0.1, 0.9), expected), 0, 3);
  }
}

// Each channel's pedal lets go of its own notes alone: C4 on channel 1 and
// A4 on channel 2, both from 0 to 0.5 s, both pedals down at 0.25 s, channel
// 2's up at 1 s, channel 1's at 1.5 s.
TEST(Midi, EachPedalLetsGoOfItsOwnChannelsNotes) {
  Track track;
  track.on(0, 0, 60).on(0, 1, 69).pedal(240, 0, true).pedal(0, 1, true).off(240, 0, 60).off(0, 1, 69);
  track.pedal(480, 1, false).pedal(480, 0, false);
  auto played = play(set_3, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  EXPECT_EQ(played.result.errors, "");
  expect_sounding(played.samples, {60, 69}, 0.6, 0.95);
  expect_sounding(played.samples, {60}, 1.15, 1.45);
  expect_silent(played.samples, 69, 60, 1.15, 1.45);
}

// A file the generators cannot play: voice 1 says why in one line, the run
// makes no piece, and nothing else is said but that.
TEST(Midi, RefusesABadFileInOneLine) {
  Track notes;
  notes.on(0, 0, 60).off(480, 0, 60);
  const std::string good = midi_file(0, 480, {notes});
  Track tempo_only;
  tempo_only.tempo(0, 500000);
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"not MIDI", "X:1\nT:Reel\nK:D\n", "piece.mid is not a MIDI file: it does not begin with \"MThd\""},
      {"a WAV file", "RIFF\x24\x00\x00\x00WAVEfmt ",
       "piece.mid is a RIFF file but no RIFF MIDI file: it does not hold \"RMID\" after its length"},
      {"empty", "", "piece.mid is not a MIDI file: it does not begin with \"MThd\""},
      {"a header cut short", good.substr(0, 10), "piece.mid is cut short: its header chunk is incomplete"},
      {"a track cut short", good.substr(0, good.size() - 6), "piece.mid is cut short: its track 1 ends"},
      {"a track missing", good.substr(0, 10) + std::string("\x00\x02", 2) + good.substr(12),
       "piece.mid is cut short: it holds 1 of the 2 tracks its header names"},
      {"a track without its end", good.substr(0, good.size() - 4), "piece.mid is cut short: its track 1 ends"},
      {"a chunk without its end of track", good.substr(0, 18) + std::string("\x00\x00\x00\x09", 4) +
           good.substr(22, 9), "piece.mid is damaged: its track 1 does not run to its End of Track event"},
      {"a status byte missing", good.substr(0, 23) + std::string("\x3C", 1) + good.substr(24),
       "piece.mid is damaged: its track 1 has a data byte where an event should begin"},
      {"running status after a system exclusive message",
       midi_file(0, 480, {Track().on(0, 0, 60).raw(0, {0xF0, 0x01, 0xF7}).raw(480, {60, 0})}),
       "piece.mid is damaged: its track 1 has a data byte where an event should begin"},
      {"a data byte with its top bit", good.substr(0, 25) + std::string("\xE4", 1) + good.substr(26),
       "piece.mid is damaged: its track 1 has a data byte with its top bit set"},
      {"no notes", midi_file(0, 480, {tempo_only}), "piece.mid holds no notes"},
      {"SMPTE time", midi_file(0, 0xE728, {notes}),
       "piece.mid counts its time in SMPTE frames; only files that count in beats (ticks per quarter note) are played"},
      {"a tempo of 0", midi_file(0, 480, {Track().tempo(0, 0).on(0, 0, 60).off(480, 0, 60)}),
       "piece.mid is damaged: its track 1 sets a tempo of 0 microseconds a quarter note"},
      {"a division of 0 ticks", midi_file(0, 0, {notes}),
       "piece.mid is damaged: its header gives a quarter note 0 ticks, so no time could pass"},
      {"more tracks than the header names", good.substr(0, good.size()) + notes.chunk(),
       "piece.mid is damaged: its header names 1 track, and it holds 2"},
      {"format 2", midi_file(2, 480, {notes}),
       "piece.mid is a MIDI file of format 2; only formats 0 and 1 (one piece) are played"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto played = play(set_3, c.bytes);
    EXPECT_EQ(played.result.status, 1);
    const std::string& errors = played.result.errors;
    const std::string first_line = errors.substr(0, errors.find('\n') + 1);
    EXPECT_THAT(first_line, testing::StartsWith("zent1de3: " + c.reason));
    EXPECT_EQ(errors.substr(first_line.size()),
              "tolvarZent3: ./zent1de3 failed with status 1\n"
              "zent3gimra: without a new zent1de3.kvl there is no piece; orvek.wav is left as it was\n");
    EXPECT_TRUE(played.samples.empty());
  }
}

// Where the file cannot be played, voice 1 says why and fails; every other
// voice writes the shortest silent voice, one record on the zero line,
// "32768 1", and succeeds, whether the file is damaged or missing.
TEST(Midi, TheOtherVoicesOfABadFileWriteOneSilentRecord) {
  struct Case {
    const char* name;
    bool present;
    std::string bytes;
  };
  const Case cases[] = {
      {"not MIDI", true, "X:1\nT:Reel\nK:D\n"},
      {"no notes", true, midi_file(0, 480, {Track().tempo(0, 500000)})},
      {"missing", false, ""},
  };
  for (const auto& c : cases) {
    for (const char* name : {"zent2de2", "zent2de3", "zent3de3", "ezent5de5"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + name);
      RunDir dir;
      dir.add_generator("midi-voice", name);
      if (c.present) dir.write(midi::piece_file, c.bytes);
      auto result = dir.run(name);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(dir.read(std::string(name) + ".kvl"), "32768 1\n");
    }
  }
}

// A piece's last sample must fit a WAV file, most_samples of them with the
// opening one: a piano's C4 whose release of 0.3 s (13,230 samples) ends at
// (most_samples - 1.5) / 44100 s ends on the last sample, one let go half a
// sample later on one too many. A tick of 10,000 microseconds a quarter note
// at 882 ticks a quarter is half a sample, and the long wait is spread over
// text events, as a delta holds 28 bits.
TEST(Midi, RefusesAPieceLongerThanAWavFileHolds) {
  constexpr std::uint32_t longest_delta = 0x0FFFFFFF;
  const std::int64_t fits = 2 * (rules::most_samples - 13230) - 3;
  for (std::int64_t ticks : {fits, fits + 2}) {
    SCOPED_TRACE(ticks);
    Track track;
    track.tempo(0, 10000).on(0, 0, 60);
    std::int64_t left = ticks;
    for (; left > longest_delta; left -= longest_delta) track.meta(longest_delta, 1, "wait");
    track.off(static_cast<std::uint32_t>(left), 0, 60);
    auto read = midi::read_piece(midi_file(0, 882, {track}), "piece.mid");
    if (ticks == fits) {
      EXPECT_TRUE(std::holds_alternative<midi::Piece>(read));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      // 2147483624.5 / 44100 and 2147483624 / 44100 s, both 48695.77 s.
      EXPECT_EQ(std::get<std::string>(read),
                "piece.mid lasts 48695.77 s, longer than a WAV file holds (48695.77 s)");
    }
  }
}

// A note's release begins where its key is let go: an organ's C4 held from
// 0 to 0.5 s is voice.h's organ tone from sample 1, just after the opening
// pair, to the end of its release, let go 0.5 s into its sound. Alone in
// the piece, it swings to full scale.
TEST(Midi, ANotesReleaseBeginsWhereItsKeyIsLetGo) {
  Track track;
  track.program(0, 0, 16).on(0, 0, 60).off(480, 0, 60);
  auto read = midi::read_piece(midi_file(0, 480, {track}), "piece.mid");
  ASSERT_TRUE(std::holds_alternative<midi::Piece>(read));
  const auto& piece = std::get<midi::Piece>(read);
  const auto allocation = midi::allocate(piece, 1);
  const auto& organ = voice::instruments::organ;
  voice::Voice v;
  v.play(organ, hz(60), at(0.5 + organ.envelope.release), 32767, {.gain = {}, .pitch = {}, .let_go = at(0.5)});
  const auto expected = v.pairs();
  const auto pairs = midi::voice_pairs(piece, allocation, midi::sounds_of(piece, allocation), 1);
  ASSERT_EQ(pairs.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_EQ(pairs[i].amp, expected[i].amp) << i;
    ASSERT_EQ(pairs[i].n, expected[i].n) << i;
  }
}

// Files a reader must get through, whatever their events or sizes: each
// plays its A4 for as long as it is held.
TEST(MidiReader, PlaysFilesOfAnyEventsAndSizes) {
  struct Case {
    const char* name;
    std::string bytes;
    double note_end;  // seconds
  };
  // 0x7FFF ticks a quarter note at 14 µs: nine delta times of 2^28 − 1
  // ticks, 2,415,919,095 in all (past 2^31), last 2415919095 × 14 / 32767 µs.
  Track far;
  far.tempo(0, 14).on(0, 0, 69);
  for (int i = 0; i < 9; ++i) far.raw(0x0FFFFFFF, {0xFF, 0x01, 0x00});
  far.off(0, 0, 69);
  const Case cases[] = {
      {"delta times adding up past 2^31 ticks", midi_file(0, 0x7FFF, {far}), 2415919095.0 * 14 / 32767 / 1e6},
      {"an escape event (F7)", midi_file(0, 480, {Track().raw(0, {0xF7, 0x01, 0x7F}).on(0, 0, 69).off(480, 0, 69)}),
       0.5},
      {"a meta event of 20 MB",
       midi_file(0, 480, {Track().meta(0, 0x01, std::string(20 << 20, 'x')).on(0, 0, 69).off(480, 0, 69)}), 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto played = play(set_1, c.bytes);
    EXPECT_EQ(played.result.status, 0) << played.result.errors;
    EXPECT_EQ(played.result.errors, "");
    EXPECT_EQ(played.samples.size(), length_for(c.note_end));
    expect_sounding(played.samples, {69}, 0.05, c.note_end - 0.05);
  }
}

// A file of a million events (half a million notes, 6 MB) is read and
// played in time in proportion to its size: a run of the set e1 ends within
// a minute (in about a second on the development machine; a reader that
// frees or copies quadratically takes many minutes). At 1 ms a quarter
// note the piece lasts about 2 s.
TEST(MidiReader, PlaysAMillionEventsInTimeLinearInTheFile) {
  Track notes;
  notes.tempo(0, 1000).on(0, 0, 60);
  for (int i = 1; i < 1000000; ++i) notes.raw(1, {60 + (i / 2) % 12, i % 2 ? 0 : 100});
  auto dir = lay_out(set_1, midi_file(0, 480, {notes}));
  auto result = dir->run_line("timeout 60 ./ezent1gimra");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_THAT(result.errors, testing::StartsWith("ezent1de1: piece.mid: "));
  EXPECT_GT(samples_of(dir->read("orvek.wav")).size(), static_cast<std::size_t>(at(2.0)));
}

// A file as it comes, with a line end after its last track or wrapped as
// RIFF MIDI (.rmi), plays as the file itself; voice 1 alone says what was
// passed over, once for the run.
TEST(MidiReader, PlaysAFileAsItComes) {
  const std::string file = midi_file(0, 480, {Track().on(0, 0, 60).off(480, 0, 60), Track().on(0, 1, 64).off(480, 1, 64)});
  auto little_endian = [](std::size_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
  };
  const std::string rmi = "RIFF" + little_endian(12 + file.size()) + "RMID" + "data" + little_endian(file.size()) + file;
  const Played as_written = play(set_3, file);
  ASSERT_EQ(as_written.result.status, 0) << as_written.result.errors;
  ASSERT_FALSE(as_written.samples.empty());
  struct Case {
    const char* name;
    std::string bytes;
    std::string errors;
  };
  const Case cases[] = {
      {"a line end after it", file + "\r\n",
       "zent1de3: piece.mid has 2 bytes after its last track, which make no chunk; they are ignored\n"},
      {"wrapped as RIFF MIDI", rmi, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Played played = play(set_3, c.bytes);
    EXPECT_EQ(played.result.status, 0);
    EXPECT_EQ(played.result.errors, c.errors);
    EXPECT_EQ(played.samples, as_written.samples);
  }
}

// A FIFO under the file's name is refused at once, not waited on.
TEST(MidiReader, RefusesAFifoAtOnce) {
  auto dir = lay_out(set_1, "");
  fs::remove(dir->path_of(midi::piece_file));
  ASSERT_EQ(dir->run_line("mkfifo piece.mid").status, 0);
  auto result = dir->run_line("timeout 20 ./ezent1gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, testing::StartsWith("ezent1de1: piece.mid is not a regular file\n"));
}

// A file of 1.2 GB is refused by its size alone: under a limit of 300 MB of
// address space, reading it would fail.
TEST(MidiReader, RefusesAHugeFileBeforeReadingIt) {
  auto dir = lay_out(set_1, midi_file(0, 480, {Track().on(0, 0, 69).off(480, 0, 69)}));
  fs::resize_file(dir->path_of(midi::piece_file), 1200'000'000);
  auto result = dir->run_line(std::string(address_space_can_be_limited ? "ulimit -v 300000; " : "") + "./ezent1gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "ezent1de1: piece.mid holds 1144 MB, more than 256 MB; no MIDI piece is that long\n"
            "etolvarZent1: ./ezent1de1 failed with status 1\n"
            "ezent1gimra: without a new ezent1de1.kvl there is no piece; orvek.wav is left as it was\n");
}

// A file that needs more memory than the generator may have: one line, and
// no abort: 8,000,000 notes in 48 MB, under a limit of 100 MB.
TEST(MidiReader, SaysInOneLineWhenMemoryRunsOut) {
  if (!address_space_can_be_limited) GTEST_SKIP() << "the sanitizers' builds cannot run under a memory limit";
  Track notes;
  notes.on(0, 0, 60);
  for (int i = 0; i < 16000000; ++i) notes.raw(1, {60, i % 2 ? 100 : 0});
  auto dir = lay_out(set_1, midi_file(0, 480, {notes}));
  auto result = dir->run_line("ulimit -v 100000; ./ezent1gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "ezent1de1: out of memory while playing piece.mid\n"
            "etolvarZent1: ./ezent1de1 failed with status 1\n"
            "ezent1gimra: without a new ezent1de1.kvl there is no piece; orvek.wav is left as it was\n");
}

// Sixteen voices: a chord of eight notes, then eight more over it, every
// voice busy at the end, and nothing left out.
TEST(Midi, PlaysThroughASetOfSixteen) {
  if (!set_16_built()) GTEST_SKIP() << "the set 16 is not built (ORVEK_EXTRA_SETS=16, as the preset test has it)";
  const std::vector<int> low{36, 43, 48, 52, 55, 60, 64, 67}, high{71, 74, 77, 79, 83, 86, 89, 91};
  Track track;
  // Flutes (program 73), whose tones have next to no overtones.
  track.program(0, 0, 73).program(0, 1, 73);
  for (int pitch : low) track.on(0, 0, pitch, 127);
  for (std::size_t i = 0; i < high.size(); ++i) track.on(i == 0 ? 480 : 0, 1, high[i], 127);
  for (std::size_t i = 0; i < low.size(); ++i) track.off(i == 0 ? 960 : 0, 0, low[i]);
  for (int pitch : high) track.off(0, 1, pitch);
  auto played = play(set_16, midi_file(0, 480, {track}));
  EXPECT_EQ(played.result.status, 0);
  EXPECT_EQ(played.result.errors, "");
  EXPECT_EQ(played.samples.size(), length_for(1.5, flute_release));
  expect_sounding(played.samples, {60, 64, 67}, 0.05, 0.45);
  expect_sounding(played.samples, {71, 74, 77, 79, 83}, 0.6, 1.45);
  // The high notes are not there before they start (the low ones' overtones are).
  for (int pitch : high) {
    EXPECT_LT(10 * energy(played.samples, hz(pitch), 0.05, 0.45), energy(played.samples, hz(pitch), 0.6, 1.45))
        << pitch;
  }
  EXPECT_LE(peak(played.samples), 32767);
}

// docs/example.mid is what docs/make-example-midi writes, byte for byte,
// and every set that holds its notes, twelve sounds at once with their
// releases, plays all of it alike: the set 16 and orvek play's set 12. 16
// beats at 100 bpm and 4 at 80 bpm, to the last note's end a tick before
// the end of the file, and the flute's release (0.13 s) after it. The
// strings swell in alone, the tune (a flute) sounds over them from 2.4 s,
// the snare is heard, and the last note slides up a semitone into its
// pitch; the sets 10 and 3, which do not hold every note, keep the tune.
TEST(MidiExample, TheScriptWritesTheCommittedFileAndTheSetsPlayIt) {
  RunDir dir;
  auto made = dir.run_line("MIDI_WRITE='" ORVEK_BINARY_DIR "/tools/midi-write' python3 '" ORVEK_SOURCE_DIR
                           "/docs/make-example-midi' example.mid");
  ASSERT_EQ(made.status, 0) << made.errors;
  const std::string committed = testing_support::read_file(ORVEK_SOURCE_DIR "/docs/example.mid");
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(dir.read("example.mid") == committed) << "docs/example.mid differs from what the script writes";
  // orvek play's set 12, the smallest that holds every note.
  dir.write(midi::piece_file, committed);
  const auto twelve = dir.run_line("'" ORVEK_PROGRAM_DIR "/orvek-play' --set 12 piece.mid -o twelve.wav");
  EXPECT_EQ(twelve.status, 0);
  EXPECT_EQ(twelve.errors, "");
  const Played played{twelve, samples_of(dir.read("twelve.wav"))};
  EXPECT_EQ(played.samples.size(), length_for(16 * 0.6 + 4 * 0.75 - 0.75 / 480, flute_release));
  const auto& x = played.samples;
  // The strings' low C alone, swelling from expression 30: at the bar's
  // end more than 30 times the energy of its start.
  EXPECT_GT(energy(x, hz(48), 2.0, 2.35), 30 * energy(x, hz(48), 0.05, 0.4));
  // The tune's first notes: C5 for a beat, G5 from the third.
  EXPECT_NEAR(cents_between(measured_pitch(x, hz(72), 2.45, 2.95), hz(72)), 0, 3);
  EXPECT_NEAR(cents_between(measured_pitch(x, hz(79), 3.65, 4.15), hz(79)), 0, 3);
  // The snare on the second beat of the tune: its wires' burst between 1
  // and 2 kHz, far above the third beat's, the kick's (a hi-hat on both).
  using testing_support::Frequencies;
  using testing_support::stretch;
  EXPECT_GT(Frequencies(stretch(x, 3.0, 3.15)).band(1000, 2000), 3 * Frequencies(stretch(x, 3.6, 3.75)).band(1000, 2000));
  // The last note, alone from 11.1 s: a semitone flat for a sixteenth
  // (0.19 s), on its pitch after the eighth it then slides over.
  const double last = 16 * 0.6 + 2 * 0.75;
  EXPECT_NEAR(cents_between(measured_pitch(x, hz(71), last + 0.04, last + 0.18), hz(71)), 0, 10);
  EXPECT_NEAR(cents_between(measured_pitch(x, hz(72), last + 0.6, last + 1.4), hz(72)), 0, 3);

  if (set_16_built()) {
    auto sixteen = play(set_16, committed);
    EXPECT_EQ(sixteen.result.errors, "");
    EXPECT_TRUE(sixteen.samples == played.samples);
  }
  // The set 10 cuts releases short alone: every note is held.
  auto ten = play({"", 10}, committed);
  EXPECT_EQ(ten.result.status, 0);
  EXPECT_THAT(ten.result.errors, testing::MatchesRegex("zent1de10: piece\\.mid: [0-9]+ releases? cut short, the first "
                                                       "at .*: 12 sound at once, .*a set of 12 holds them all.*"));
  auto three = play(set_3, committed);
  EXPECT_EQ(three.result.status, 0);
  EXPECT_THAT(three.result.errors, testing::StartsWith("zent1de3: piece.mid: "));
  // The README shows this very warning.
  EXPECT_THAT(testing_support::read_file(ORVEK_SOURCE_DIR "/README.md"), testing::HasSubstr(three.result.errors));
  for (const auto& small : {ten.samples, three.samples}) {
    EXPECT_NEAR(cents_between(measured_pitch(small, hz(72), 2.45, 2.95), hz(72)), 0, 3);
    EXPECT_NEAR(cents_between(measured_pitch(small, hz(79), 3.65, 4.15), hz(79)), 0, 3);
  }
}

// The generator finds its voice from its own name, {p}zent{K}de{N}, and
// refuses any other name.
TEST(MidiGenerator, PlaysTheVoiceItsNameNames) {
  Track track;
  track.on(0, 0, 69).off(480, 0, 69);
  const std::string piece = midi_file(0, 480, {track});
  const std::string refusal =
      ": this program plays one voice of piece.mid under a voice generator's name, {p}zent{K}de{N} with K from 1 "
      "to N and N at most 256; scripts/lay-out --midi puts it there\n";
  struct Case {
    const char* name;
    bool plays;
  };
  const Case cases[] = {{"zent1de1", true},   {"zent3de3", true},   {"ezent2de5", true},  {"zent256de256", true},
                        {"zent4de3", false},  {"zent0de3", false},  {"zent01de3", false}, {"zent1de257", false},
                        {"ezent1de", false},  {"zent1de3x", false}, {"xzent1de3", false}, {"midi-voice", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.add_generator("midi-voice", c.name);
    dir.write(midi::piece_file, piece);
    auto result = dir.run(c.name);
    EXPECT_EQ(result.status, c.plays ? 0 : 1);
    EXPECT_EQ(result.errors, c.plays ? "" : c.name + refusal);
    EXPECT_EQ(dir.exists(std::string(c.name) + ".kvl"), c.plays);
  }
}

// Run as midi-voice --voices-needed FILE, the generator prints the size of
// the smallest set that plays FILE whole: three for a chord of three. Any
// other arguments it refuses, as every program does, with status 2, pointing
// to --help, and prints nothing.
TEST(MidiGenerator, CountsTheVoicesAFileNeedsGivenThatFileAlone) {
  Track track;
  track.on(0, 0, 60).on(0, 0, 64).on(0, 0, 67).off(480, 0, 60).off(0, 0, 64).off(0, 0, 67);
  struct Case {
    const char* arguments;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"--voices-needed chord.mid", 0, "3\n"},
      {"--voices-needed chord.mid extra", 2, ""},
      {"--voices-needed chord.mid chord.mid", 2, ""},
      {"--voices-needed", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    dir.add_generator("midi-voice", "midi-voice");
    dir.write("chord.mid", midi_file(0, 480, {track}));
    auto result = dir.run_line(std::string("./midi-voice ") + c.arguments);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.output, c.output);
    if (c.status != 0) {
      EXPECT_THAT(result.errors, testing::HasSubstr("--help"));
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }
  }
}

// Every General MIDI program, by its family, each family an instrument of
// its own (and a few members of a family one of their own), and every
// percussion key.
TEST(MidiInstruments, EachProgramPlaysItsFamily) {
  namespace in = voice::instruments;
  struct Range {
    int first, last;
    const voice::Instrument* instrument;
  };
  const Range ranges[] = {
      {0, 7, &in::piano},           {8, 15, &in::mallet},          {16, 18, &in::organ},
      {19, 19, &in::church_organ},  {20, 23, &in::organ},          {24, 28, &in::guitar},
      {29, 30, &in::overdrive},     {31, 31, &in::guitar},         {32, 39, &in::bass},
      {40, 44, &in::strings},       {45, 47, &in::plucked},        {48, 51, &in::ensemble},
      {52, 54, &in::choir},         {55, 55, &in::ensemble},       {56, 63, &in::brass},
      {64, 70, &in::reed},          {71, 71, &in::clarinet},       {72, 79, &in::flute},
      {80, 87, &in::lead},          {88, 95, &in::pad},            {96, 103, &in::synth_effects},
      {104, 111, &in::ethnic},      {112, 119, &in::percussive},   {120, 127, &in::sound_effects}};
  int next = 0;
  for (const auto& range : ranges) {
    ASSERT_EQ(range.first, next);
    for (int program = range.first; program <= range.last; ++program) {
      EXPECT_EQ(&midi::instrument_of(program), range.instrument) << "program " << program;
    }
    next = range.last + 1;
  }
  EXPECT_EQ(next, 128);
}

TEST(MidiInstruments, EachPercussionKeyPlaysItsDrum) {
  namespace d = voice::drums;
  auto same = [](const voice::Drum& a, const voice::Drum& b) {
    return a.from == b.from && a.to == b.to && a.shortest == b.shortest && a.longest == b.longest &&
           a.decay == b.decay && a.length == b.length;
  };
  struct Case {
    std::vector<int> keys;
    voice::Drum drum;
  };
  const Case cases[] = {{{35, 36}, d::kick},
                        {{37, 38, 39, 40}, d::snare},
                        {{27, 34, 42, 44, 54, 69, 70, 73, 74, 80, 82, 87, 0, 127}, d::closed_hat},
                        {{46, 81}, d::open_hat},
                        {{49, 52, 55, 57}, d::crash},
                        {{51, 53, 58, 59}, d::ride}};
  for (const auto& c : cases) {
    for (int key : c.keys) EXPECT_TRUE(same(midi::drum_of(key), c.drum)) << "key " << key;
  }
  // The map runs from 35 to 81: the keys just outside it play no drum.
  for (auto [key, none] : {std::pair{34, true}, {35, false}, {81, false}, {82, true}}) {
    EXPECT_EQ(midi::no_drum(midi::Note{0, 0.1, key, 100, 9, 0}), none) << "key " << key;
  }
  // The toms from the floor up, tuned from voice.h's middle one, and the
  // hand drums above them.
  const int toms[] = {41, 43, 45, 47, 48, 50};
  for (std::size_t i = 0; i < std::size(toms); ++i) {
    const voice::Drum tom = midi::drum_of(toms[i]);
    EXPECT_EQ(tom.decay, d::tom.decay) << toms[i];
    EXPECT_NEAR(tom.to / tom.from, d::tom.to / d::tom.from, 1e-12) << toms[i];
    if (i > 0) {
      EXPECT_GT(tom.from, midi::drum_of(toms[i - 1]).from) << toms[i];
    }
  }
  for (int key : {56, 60, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 75, 76, 77, 78, 79}) {
    EXPECT_GT(midi::drum_of(key).from, midi::drum_of(50).from) << key;
  }
}

// The allocation, on notes given by hand, worked by the rule midi_piece.h
// states. Pianos (program 0) release over 0.3 s and die away with a time
// constant of 1 s; organs (program 19) hold their level; a snare (key 38 on
// channel 10) rings 0.3 s, a kick (36) 0.35 s. A voice is busy until its
// note's release is over.
TEST(MidiAllocation, KeepsTheOuterLinesAndLetsTheQuietestInnerNoteGo) {
  auto piano = [](double start, double end, int pitch, int velocity = 100) {
    return midi::Note{start, end, pitch, velocity, 0, 0};
  };
  auto organ = [](double start, double end, int pitch) { return midi::Note{start, end, pitch, 100, 0, 19}; };
  auto drum = [](double start, double length, int key) { return midi::Note{start, start + length, key, 100, 9, 0}; };
  struct Case {
    const char* name;
    std::vector<midi::Note> notes;
    int voices;
    std::vector<int> voice_of;
    int left_out, cut_short, releases_cut;
    double first_lost;
    int most_at_once;
  };
  const Case cases[] = {
      {"a chord", {piano(0, 1, 60), piano(0, 1, 64), piano(0, 1, 67)}, 3, {0, 1, 2}, 0, 0, 0, 0, 3},
      {"a voice free again when its note's release is over, at 1 + 0.3 s",
       {piano(0, 1, 60), piano(0, 2, 64), piano(1.3, 2, 67)}, 2, {0, 1, 0}, 0, 0, 0, 0, 2},
      {"a release cut short rather than a note", {piano(0, 1, 60), piano(0, 2, 64), piano(1.05, 2, 67)}, 2,
       {0, 1, 0}, 0, 0, 1, 1.05, 3},
      {"the lowest free voice", {piano(0, 2, 60), piano(0, 1, 64), piano(1.5, 3, 67)}, 2, {0, 1, 1}, 0, 0, 0, 0, 2},
      {"a silent voice rather than a lower one whose release sounds",
       {piano(0, 1, 60), piano(0, 0.5, 64), piano(0, 3, 67), piano(1, 2, 72)}, 3, {0, 1, 2, 1}, 0, 0, 0, 0, 3},
      {"of two releases, the quieter, nearer its end, goes",
       {piano(0, 1, 60), piano(0, 0.95, 64), piano(0, 3, 67), piano(1.05, 2, 72)}, 3, {0, 1, 2, 1}, 0, 0, 1, 1.05,
       4},
      {"a release at the top goes before an inner note held",
       {piano(0, 2, 48), piano(0, 2, 60), piano(0, 1, 84), piano(1.1, 2, 64)}, 3, {0, 1, 2, 2}, 0, 0, 1, 1.1, 4},
      {"an inner note cut short for a higher one", {piano(0, 2, 60), piano(0, 2, 64), piano(1, 2, 67)}, 2,
       {0, 1, 1}, 0, 1, 0, 1, 3},
      {"a new inner note left out", {piano(0, 2, 60), piano(0, 2, 72), piano(1, 2, 64)}, 2, {0, 1, -1}, 1, 0, 0, 1,
       3},
      {"the quietest inner note goes",
       {piano(0, 3, 48), piano(0, 3, 60, 40), piano(0, 3, 64), piano(0, 3, 84)}, 3, {0, -1, 2, 1}, 1, 0, 0, 0, 4},
      {"a note that has died away is the quieter",
       {piano(0, 3, 48), piano(0, 3, 60), piano(0, 3, 72), piano(1, 3, 64)}, 3, {0, 1, 2, 1}, 0, 1, 0, 1, 4},
      {"of equally loud notes, the older goes",
       {organ(0, 3, 48), organ(0, 3, 60), organ(0, 3, 72), organ(1, 3, 64)}, 3, {0, 1, 2, 1}, 0, 1, 0, 1, 4},
      {"of equally loud and old, the later goes",
       {organ(0, 1, 60), organ(0, 1, 64), organ(0, 1, 67), organ(0, 1, 72), organ(0, 1, 84)}, 3,
       {0, 1, -1, -1, 2}, 2, 0, 0, 0, 5},
      {"of two notes at the highest pitch, the earlier keeps its voice",
       {piano(0, 2, 72), piano(0, 2, 60), midi::Note{1, 2, 72, 100, 1, 0}}, 2, {0, 1, -1}, 1, 0, 0, 1, 3},
      {"one voice keeps the highest", {piano(0, 2, 60), piano(1, 2, 72), piano(1.5, 2, 48)}, 1, {0, 0, -1}, 1, 1, 0,
       1, 3},
      {"a drum is an inner note", {piano(0, 2, 60), piano(0, 2, 72), drum(1, 0.3, 38)}, 2, {0, 1, -1}, 1, 0, 0, 1,
       3},
      {"a drum goes for a note", {drum(0, 0.35, 36), piano(0.1, 1, 60)}, 1, {0, 0}, 0, 1, 0, 0.1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    midi::Piece piece;
    piece.notes = c.notes;
    auto allocation = midi::allocate(piece, c.voices);
    EXPECT_EQ(allocation.voice_of, c.voice_of);
    EXPECT_EQ(allocation.left_out, c.left_out);
    EXPECT_EQ(allocation.cut_short, c.cut_short);
    EXPECT_EQ(allocation.releases_cut, c.releases_cut);
    EXPECT_EQ(allocation.first_lost, c.first_lost);
    EXPECT_EQ(allocation.most_at_once, c.most_at_once);
  }
}

// How long a short note holds its voice, and whether a note cut short has
// sounded, by the rules midi_piece.h states: a note holds it for 30 ms at
// least, or four half periods of its pitch (C1, 32.7032 Hz: 61.156 ms; E2,
// 82.4069 Hz: 24.27 ms, so 30 ms); a drum 30 ms. A tone has sounded once
// three half periods and two samples have passed (A1, 55 Hz: 27.273 ms and
// 0.045 ms, 27.318 ms in all); a drum at once.
TEST(MidiAllocation, AShortNoteHoldsItsVoiceUntilItHasSounded) {
  struct Held {
    midi::Note note;
    double until;
  };
  const Held held[] = {
      {{0, 0, 24, 100, 0, 0}, 4 / (2 * 32.703195662574829)},
      {{0, 0, 40, 100, 0, 0}, 0.03},
      {{1, 1.5, 24, 100, 0, 0}, 1.5},
      {{1, 1.01, 42, 100, midi::drum_channel, 0}, 1.03},
  };
  for (const auto& h : held) EXPECT_NEAR(midi::held_until(h.note), h.until, 1e-12) << h.note.pitch;
  struct Sounded {
    midi::Note note;
    double seconds;
    bool sounded;
  };
  const Sounded sounded[] = {
      {{1, 2, 33, 100, 0, 0}, 1, false},
      {{1, 2, 33, 100, 0, 0}, 1.0273, false},
      {{1, 2, 33, 100, 0, 0}, 1.0274, true},
      {{1, 1.3, 38, 100, midi::drum_channel, 0}, 1, false},
      {{1, 1.3, 38, 100, midi::drum_channel, 0}, 1.00001, true},
  };
  for (const auto& s : sounded) {
    EXPECT_EQ(midi::sounds_before(s.note, s.seconds), s.sounded) << s.note.pitch << " at " << s.seconds;
  }
}

// The warning when only releases are cut short, one and two, and when a
// note too high to draw is among the notes: it is no sound, so it counts
// neither among those at once nor in the set that holds them. Pianos,
// whose release is 0.3 s, through one voice: a note from 0 to 0.1 s rings
// to 0.4 s and gives way at 0.2 s to the next, which rings from 0.3 s to
// 0.6 s and gives way at 0.5 s to a third.
TEST(MidiAllocation, TheWarningCountsTheReleasesCutAndTheNotesTooHigh) {
  auto piano = [](double start, double end, int pitch, int channel = 0) {
    return midi::Note{start, end, pitch, 100, channel, 0};
  };
  struct Case {
    const char* name;
    std::vector<midi::Note> notes;
    std::string warning;
  };
  const Case cases[] = {
      {"one release", {piano(0, 0.1, 60), piano(0.2, 0.3, 64)},
       "piece.mid: 1 release cut short, the first at 0.20 s: 2 sound at once, and the set has 1 voice; a set of 2 "
       "holds them all (scripts/lay-out --midi piece.mid 2 DIR)"},
      {"two releases", {piano(0, 0.1, 60), piano(0.2, 0.3, 64), piano(0.5, 0.6, 67)},
       "piece.mid: 2 releases cut short, the first at 0.20 s: 2 sound at once, and the set has 1 voice; a set of 2 "
       "holds them all (scripts/lay-out --midi piece.mid 2 DIR)"},
      {"a release and a note too high", {piano(0, 0.1, 60), piano(0.2, 0.3, 64), piano(0.2, 0.3, 126, 1)},
       "piece.mid: 1 release cut short, the first at 0.20 s: 2 sound at once, and the set has 1 voice; a set of 2 "
       "holds them all (scripts/lay-out --midi piece.mid 2 DIR); 1 note above 11025 Hz (keys 125 to 127), higher "
       "than a voice draws, left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    midi::Piece piece;
    piece.notes = c.notes;
    EXPECT_EQ(midi::left_out_warning(midi::allocate(piece, 1), "", 1), c.warning);
  }
}

// Every voice of a set lasts exactly as long as voice 1, and at no sample
// can the voices' sum leave 16 bits, while the loudest moment comes near
// full scale (within 1.4 dB: the bound on a sound runs a swing behind its
// envelope): each pair moves between the amplitude before it and its own,
// so a voice strays no further from the zero line over a pair than the
// further of the two.
TEST(MidiVoices, AreEquallyLongAndCannotClip) {
  Track chords;
  chords.on(0, 0, 60, 127).on(0, 0, 67, 127).off(100, 0, 60).on(0, 0, 72, 127).off(700, 0, 67).off(300, 0, 72);
  Track band;
  band.program(0, 1, 48).control(0, 1, 7, 20).on(0, 1, 48, 90).on(0, 1, 55, 90).on(0, 9, 36, 127).on(0, 9, 42, 60);
  for (int step = 1; step <= 10; ++step) band.control(48, 1, 7, 20 + 10 * step);
  band.on(0, 0, 72, 110).bend(100, 0, 3000).on(0, 9, 38, 120).off(300, 1, 48).off(0, 1, 55).off(0, 0, 72);
  // A low note's swings are long: a flute's 43.65 Hz let go at 1 s still
  // draws the swing it began at its full level a millisecond later, when a
  // marimba (program 12, rising over 2 ms) strikes on the voice a lower,
  // quieter flute note left free at 0.5 s; a marimba's 16.35 Hz, 0.2 s into its
  // decay, draws swings whose level was taken where each began, up to a
  // period before.
  Track release;
  release.program(0, 0, 73).program(0, 1, 12).on(0, 0, 24, 40).on(0, 0, 29, 127).off(480, 0, 24);
  release.off(480, 0, 29).on(1, 1, 84, 127).off(479, 1, 84);
  Track decay;
  decay.program(0, 0, 12).on(0, 0, 12, 127).on(192, 0, 84, 127).off(768, 0, 84).off(0, 0, 12);
  struct Case {
    const char* name;
    std::string file;
    double length;  // seconds
  };
  const Case cases[] = {{"three notes", midi_file(0, 480, {chords}), 1100.0 / 960 + piano_release},
                        {"strings, a swell, drums and a bend", midi_file(0, 480, {band}), 880.0 / 960 + 0.3},
                        {"a stroke in a low note's release", midi_file(0, 480, {release}), 1440.0 / 960 + 0.5},
                        {"a stroke in a low note's decay", midi_file(0, 480, {decay}), 1 + 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = midi::read_piece(c.file, "piece.mid");
    ASSERT_TRUE(std::holds_alternative<midi::Piece>(read));
    const auto& piece = std::get<midi::Piece>(read);
    for (int voices : {1, 2, 3, 16}) {
      SCOPED_TRACE(voices);
      const auto allocation = midi::allocate(piece, voices);
      const auto sounds = midi::sounds_of(piece, allocation);
      std::vector<long> widest_sum;
      for (int k = 1; k <= voices; ++k) {
        std::vector<long> widest;
        int before = 0;
        for (const auto& pair : midi::voice_pairs(piece, allocation, sounds, k)) {
          const int here = std::max(std::abs(pair.amp - 32768), std::abs(before - 32768));
          widest.insert(widest.end(), pair.n >= 2 ? pair.n : 1, here);
          before = pair.amp;
        }
        widest[0] = 0;  // the opening pair jumps to the zero line
        EXPECT_EQ(widest.size(), 1 + static_cast<std::size_t>(at(c.length)));
        widest_sum.resize(widest.size());
        for (std::size_t i = 0; i < widest.size() && i < widest_sum.size(); ++i) widest_sum[i] += widest[i];
      }
      const long loudest = *std::max_element(widest_sum.begin(), widest_sum.end());
      EXPECT_LE(loudest, 32767);
      EXPECT_GT(loudest, 0.85 * 32767);
    }
  }
}

}  // namespace
