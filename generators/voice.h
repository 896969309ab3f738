// Writing a voice file for orvek from a voice generator of your own.
//
// A voice file is a list of pairs "amplitude count": move to this amplitude
// over this many samples, each move drawn as one S-shaped swing. Amplitudes
// are offset values, 32768 being silence (the zero line). This header turns
// tones and rests into such pairs and writes them, with the standard library
// and POSIX alone, so a generator needs nothing else of orvek:
//
//   #include "voice.h"
//
//   int main() {
//     voice::Voice v;                                   // opens at the zero line
//     v.tone(440.0, voice::samples_for(0.5), 8000);     // an A for half a second
//     v.rest(voice::samples_for(0.25));
//     v.tone(523.25, voice::samples_for(1.0), 8000, {.release = 0.3});  // a C, fading out
//     return v.write("ezent1de1.kvl") ? 0 : 1;          // the generator's own voice file
//   }
//
// Build it as a program named after its voice, in the run directory that
// scripts/lay-out gives a copy of this header (here for the set e1:
// g++ -std=c++20 -O2 ezent1de1.cpp -o ezent1de1).
#pragma once

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace voice {

inline constexpr int zero_line = 32768;
inline constexpr double sample_rate = 44100;

// One pair of a voice file: move to `amp` over `n` samples.
struct Pair {
  int amp;
  int n;
};

// std::lround(x) for x >= 0, to the same number: x less its whole part is
// exact, so comparing it with a half rounds as lround does, without the
// call it costs once a swing.
inline long rounded(double x) {
  const long whole = static_cast<long>(x);
  return x - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

// The samples that last `seconds`, rounded to the nearest.
inline long samples_for(double seconds) { return std::lround(seconds * sample_rate); }

// How a tone's loudness moves, in seconds: it rises over `attack`, falls
// towards `sustain` (a share of its peak) with the time constant `decay`, and
// fades out over its last `release`. A fade of a few tenths of a second ends
// a piece gently.
struct Envelope {
  double attack = 0.006;
  double decay = 0.4;
  double sustain = 0.35;
  double release = 0.005;
};

// The shape of one period of a tone: the swings it is drawn with, in order.
// Each ends `at` its share of the period (rising, 0 < at <= 1, the last at 1)
// at `level`, its share of the tone's swing above (1) or below (-1) the zero
// line. Two swings a period, one up and one down, draw the plain tone, whose
// harmonics are odd and weak; swings of unequal lengths add the even
// harmonics, and more swings a period the higher ones.
struct Swing {
  double at;
  double level;
};
using Wave = std::vector<Swing>;

// Waves to draw tones with, from the softest, each with the harmonics it
// gives, in dB below the fundamental. Each averages to the zero line.
namespace waves {
// Up and down: nearly a sine (the third harmonic at -16 dB, the fifth at -26).
inline const Wave plain{{0.5, 1}, {1, -1}};
// Up over 0.4 of the period, down over 0.6: some second harmonic (-23, -16).
inline const Wave mellow{{0.4, 1}, {1, -1}};
// Up over 0.3: more of it (-17, -15).
inline const Wave warm{{0.3, 1}, {1, -1}};
// A triangle leaning one way: the second harmonic over the third (-15, -31, -18).
inline const Wave round{{0.25, 1}, {0.75, -1}, {1, 0}};
// A steeper triangle: a plucked string's (-12, -19, -20).
inline const Wave pluck{{0.2, 1}, {0.6, -1}, {1, 0.33}};
// Steep edges and flat tops: a square, odd harmonics only (-64, -10, -64, -15).
inline const Wave hollow{{0.1, 1}, {0.5, 1}, {0.6, -1}, {1, -1}};
// A pulse of 35 %: the third harmonic all but gone (-6, -24, -11).
inline const Wave twang{{0.06, 1}, {0.35, 1}, {0.41, -0.5385}, {1, -0.5385}};
// A struck string: a sharp rise and a stepped fall, every harmonic (-2, -7, -9).
inline const Wave keys{{0.12, 1}, {0.3, 0.1}, {0.45, 0.4}, {1, -0.915}};
// Drawbars: the octave and the twelfth over the fundamental (-15, -6, -64, -12).
inline const Wave organ{{0.125, 1},    {0.25, 0.2},  {0.375, 0.7}, {0.5, 0},
                        {0.625, -0.7}, {0.75, -0.2}, {0.875, -1},  {1, 0}};
// A sawtooth of four steps up and a quick fall: every harmonic (-6, -10, -10).
inline const Wave bright{{0.23, -0.5}, {0.46, 0}, {0.69, 0.5}, {0.92, 1}, {1, -1}};
// Two peaks a period, a voice's vowel: the second and third harmonics over the fundamental (+5, -3, -12).
inline const Wave vowel{{0.2, 1}, {0.4, -0.4}, {0.6, 0.4}, {1, -0.8}};
// A pulse of 25 %: no fourth harmonic (-2, -9, -61, -13).
inline const Wave pulse{{0.05, 1}, {0.25, 1}, {0.3, -0.3333}, {1, -0.3333}};
// A sawtooth of five steps and a quicker fall: brighter still (-6, -10, -13, -12).
inline const Wave brassy{{0.19, -0.6}, {0.38, -0.2}, {0.57, 0.2}, {0.76, 0.6}, {0.95, 1}, {1, -1}};
// A narrow pulse: strong harmonics up to the fifth (-1, -2, -6, -10).
inline const Wave nasal{{0.04, 1}, {0.15, 1}, {0.19, -0.1765}, {1, -0.1765}};

// Tables of swings, laid out by hand.
// clang-format off
// Ranks of pipes: the octaves and the twelfths over the fundamental, the
// fifth harmonic all but gone (+6, -11, -5, -8, -3).
inline const Wave pipes{{0.05, -0.7969}, {0.13, 0.1802}, {0.201, -0.2408}, {0.257, 0.8585}, {0.306, -0.1679}, {0.393, 0.8023},
                        {0.474, -0.0269}, {0.5, 0.1841}, {0.549, -1}, {0.625, -0.0643}, {0.699, -0.9931}, {0.761, 0.5056},
                        {0.802, -0.229}, {0.886, 0.6091}, {0.968, 0.0629}, {1, 0.3892}};
// A horn: the first six harmonics as strong as the fundamental, then
// falling away (0, 3, 1, 0, 2, -1, -4).
inline const Wave horn{{0.076, 0.9461}, {0.146, -0.6189}, {0.202, 0.1204}, {0.232, -0.0874}, {0.284, 1},       {0.381, -0.9385},
                       {0.454, 0.1773}, {0.526, -0.9346}, {0.617, 0.4146}, {0.666, -0.2473}, {0.729, 0.6637}, {0.848, -0.5365},
                       {0.891, -0.0835}, {0.921, -0.2982}, {0.966, 0.3881}, {1, 0.0675}};
// A horn: the octaves as strong as the fundamental, the third, fifth,
// sixth and seventh harmonics well under them, so that a high tune keeps
// its pitch; bright again from the eighth (0, -19, 0, -21, -16, -18, -3).
inline const Wave flare{{0.057, 0.8841}, {0.127, 0.343}, {0.164, 0.9418}, {0.256, -1}, {0.292, -0.1833}, {0.323, -0.8936},
                        {0.36, 0.3062}, {0.396, -0.8975}, {0.434, 0.3907}, {0.481, -0.8946}, {0.588, 0.4504}, {0.635, -0.0301},
                        {0.672, 0.3987}, {0.757, -0.8259}, {0.861, 0.4285}, {0.895, 0.0366}, {0.942, 0.7329}, {1, -0.1674}};
// A cylindrical bore: odd harmonics, the fifth and seventh strongest
// (-32, -6, -32, 3, -17, -2).
inline const Wave bore{{0.123, 0.9292}, {0.22, -0.6517},  {0.281, 0.7949}, {0.346, -0.5114}, {0.392, 0.0741}, {0.432, -0.3993},
                       {0.51, 0.2225},  {0.616, -1},      {0.729, 0.6405}, {0.793, -0.9455}, {0.851, 0.7939}, {0.902, -0.0793},
                       {0.946, 0.2851}, {1, -0.1752}};
// A conical reed: the octave over the fundamental, the rest falling
// (3, -4, -8, -11, -25).
inline const Wave conical{{0.022, -0.4072}, {0.107, 0.5499}, {0.166, 0.0256}, {0.204, 0.1816}, {0.257, -0.1556}, {0.326, 0.4231},
                          {0.474, -0.376},  {0.596, 0.5902}, {0.636, 0.4805}, {0.691, 0.716},   {0.9, -1},        {1, -0.3871}};
// Breath over an edge: the octave nearly as strong as the fundamental
// (-3, -10, -21, -19).
inline const Wave breath{{0.08, -0.3507}, {0.135, -0.5004}, {0.382, 1}, {0.495, 0.0789}, {0.535, 0.1282}, {0.635, -0.3121},
                         {0.741, 0.4362}, {1, -0.845}};
// clang-format on

// `wave` moved to average to the zero line, each swing drawn S-shaped from
// the last one's level (the period's last, for its first), and scaled so
// that its largest swing reaches 1.
inline Wave centred(Wave wave) {
  if (wave.empty()) return wave;
  double mean = 0, from = 0, level = wave.back().level;
  for (const Swing& swing : wave) {
    mean += (level + swing.level) / 2 * (swing.at - from);
    from = swing.at;
    level = swing.level;
  }
  double largest = 0;
  for (Swing& swing : wave) largest = std::max(largest, std::abs(swing.level -= mean));
  if (largest > 0) {
    for (Swing& swing : wave) swing.level /= largest;
  }
  return wave;
}

// Waves made to measure. The colour of a tone is in the shape of its
// swings: the steeper its edges, the more harmonics it has high up; the
// narrower a pulse, the more of them at the strength of the fundamental;
// and more swings a period ring at their own pitch above it.

// A pulse `width` of the period wide (0 < width < 1), each of its edges
// taking `edge` of the period: harmonics as strong as the fundamental up
// to about 1 / width, fewer the slower its edges.
inline Wave pulse_of(double width, double edge) {
  return centred({{edge, 1}, {width, 1}, {width + edge, -1}, {1, -1}});
}

// A sawtooth: a rise in `steps` swings over all but `edge` of the period,
// and a fall over `edge`. Every harmonic, the steeper the fall the more.
inline Wave saw_of(int steps, double edge) {
  Wave wave;
  for (int k = 1; k <= steps; ++k) wave.push_back({(1 - edge) * k / steps, -1 + 2.0 * k / steps});
  wave.push_back({1, -1});
  return centred(std::move(wave));
}

// A ringing: `swings` swings of equal length a period, up and down, each
// `damping` times the one before, as a body struck once a period rings.
// Its harmonics are strongest about swings / 2 times the fundamental.
inline Wave ringing_of(int swings, double damping) {
  Wave wave;
  double size = 1;
  for (int k = 0; k < swings; ++k, size *= damping) {
    wave.push_back({static_cast<double>(k + 1) / swings, k % 2 == 0 ? size : -size});
  }
  return centred(std::move(wave));
}
}  // namespace waves

// A tone's envelope and wave together: the instruments of the General MIDI
// families, as the MIDI voice generator plays them. Struck and plucked ones
// die away (sustain 0); organs and winds hold their level; bowed strings and
// pads rise slowly. Each rings out after its key is let go over its own
// release, a piano's and a guitar's long, an organ's short.
struct Instrument {
  Envelope envelope;
  Wave wave;
};

// One line an instrument, laid out by hand.
// clang-format off
namespace instruments {
inline const Instrument piano{{.attack = 0.00075, .decay = 0.7, .sustain = 0, .release = 0.3}, waves::saw_of(2, 0.2)};
inline const Instrument mallet{{.attack = 0.0005, .decay = 0.5, .sustain = 0, .release = 0.5}, waves::plain};
inline const Instrument organ{{.attack = 0.008, .decay = 1, .sustain = 1, .release = 0.13}, waves::mellow};
inline const Instrument church_organ{{.attack = 0.0075, .decay = 1, .sustain = 1, .release = 0.13}, waves::pipes};
inline const Instrument guitar{{.attack = 0.00075, .decay = 0.7, .sustain = 0, .release = 0.3}, waves::twang};
inline const Instrument overdrive{{.attack = 0.001, .decay = 1.5, .sustain = 0.5, .release = 0.15}, waves::ringing_of(20, 0.8)};
inline const Instrument bass{{.attack = 0.001, .decay = 0.9, .sustain = 0.1, .release = 0.15}, waves::saw_of(4, 0.2)};
inline const Instrument strings{{.attack = 0.12, .decay = 1, .sustain = 1, .release = 0.2}, waves::saw_of(3, 0.02)};
inline const Instrument plucked{{.attack = 0.0005, .decay = 0.4, .sustain = 0, .release = 0.3}, waves::pluck};
inline const Instrument ensemble{{.attack = 0.15, .decay = 1, .sustain = 1, .release = 0.3}, waves::saw_of(4, 0.1)};
inline const Instrument choir{{.attack = 0.12, .decay = 1, .sustain = 1, .release = 0.3}, waves::vowel};
inline const Instrument brass{{.attack = 0.00875, .decay = 0.4, .sustain = 0.8, .release = 0.13}, waves::flare};
inline const Instrument reed{{.attack = 0.005, .decay = 1, .sustain = 1, .release = 0.13}, waves::conical};
inline const Instrument clarinet{{.attack = 0.005, .decay = 1, .sustain = 1, .release = 0.13}, waves::bore};
inline const Instrument flute{{.attack = 0.01, .decay = 1, .sustain = 1, .release = 0.13}, waves::plain};
inline const Instrument lead{{.attack = 0.00125, .decay = 1, .sustain = 1, .release = 0.12}, waves::pulse_of(0.3, 0.01)};
inline const Instrument pad{{.attack = 0.35, .decay = 1, .sustain = 1, .release = 0.6}, waves::saw_of(3, 0.3)};
inline const Instrument synth_effects{{.attack = 0.1, .decay = 1, .sustain = 1, .release = 0.8}, waves::saw_of(6, 0.1)};
inline const Instrument ethnic{{.attack = 0.0005, .decay = 0.8, .sustain = 0, .release = 0.5}, waves::pulse_of(0.2, 0.03)};
inline const Instrument percussive{{.attack = 0.00025, .decay = 0.3, .sustain = 0, .release = 0.5}, waves::round};
inline const Instrument sound_effects{{.attack = 0.05, .decay = 1, .sustain = 1, .release = 0.8}, waves::bright};
}  // namespace instruments
// clang-format on

// A change while a sound plays: from sample `at` of the sound on (0 its
// first), `value`.
struct Change {
  long at;
  double value;
};

// What moves while a sound plays, besides its envelope, each followed swing
// by swing from where the swing starts; the changes of each in order of
// `at`.
struct Motion {
  std::vector<Change> gain;   // a share of the amplitude, 0 … 1; 1 until the first change
  std::vector<Change> pitch;  // a multiple of the frequency, above 0; 1 until the first change
  // Where the release begins, the key let go: from there the sound fades
  // out over its envelope's release. Below 0, the release is the sound's
  // last `release` seconds. A sound that ends before its release does fades
  // out over its last cut_fade all the same.
  long let_go = -1;
};

// A drum: a tone that falls in pitch as it dies away (a kick, a tom), or,
// with no pitch, a burst of quick swings of random lengths and sizes (a
// snare, a hi-hat, a cymbal), in seconds and Hz. Its loudness dies away with
// the time constant `decay` from the first swing on; `length` is how long it
// rings, the samples to give it. A tone may have a burst over it, `noise`
// of the stroke (the tone the rest), dying away with its own time constant:
// a snare's wires over its shell, a beater's click on a kick; the burst
// sounds until it has died to a hundredth, the tone alone after it.
struct Drum {
  double from = 0;     // a tone's pitch at the stroke; 0 for a burst
  double to = 0;       // ... the pitch it falls towards
  double fall = 0.05;  // ... the time constant of its fall
  int shortest = 2;    // a burst's swings last `shortest` to `longest` samples
  int longest = 4;
  double decay = 0.1;
  double length = 0.3;
  double noise = 0;           // a tone's burst, a share of the stroke, 0 … 1
  double noise_decay = 0.01;  // ... its time constant
  double level = 1;           // the drum's loudness against a tone's of its velocity
  double attack = 0;          // the time its stroke takes to reach full loudness
};

// Drums to play as they are, or to start from, balanced as a mixed kit's:
// the cymbals and hats well under the kick.
// One line a drum, laid out by hand.
// clang-format off
namespace drums {
inline constexpr Drum kick{.from = 150, .to = 45, .fall = 0.03, .shortest = 3, .longest = 8, .decay = 0.15, .length = 0.35,
                           .noise = 0.35, .noise_decay = 0.012, .level = 1.5, .attack = 0.008};
inline constexpr Drum snare{.from = 330, .to = 185, .fall = 0.015, .shortest = 4, .longest = 16, .decay = 0.07,
                            .length = 0.3, .noise = 0.4, .noise_decay = 0.06, .level = 1.5, .attack = 0.005};
inline constexpr Drum closed_hat{.shortest = 2, .longest = 4, .decay = 0.025, .length = 0.08, .level = 0.525, .attack = 0.008};
inline constexpr Drum open_hat{.shortest = 2, .longest = 4, .decay = 0.2, .length = 0.6, .level = 0.27, .attack = 0.008};
inline constexpr Drum crash{.shortest = 2, .longest = 6, .decay = 0.45, .length = 1.5, .level = 0.56, .attack = 0.005};
inline constexpr Drum ride{.shortest = 2, .longest = 5, .decay = 0.3, .length = 1.0, .level = 0.27, .attack = 0.005};
// A tom of middle pitch; a drummer's toms are this one tuned up or down.
inline constexpr Drum tom{.from = 140, .to = 90, .fall = 0.12, .shortest = 3, .longest = 8, .decay = 0.14, .length = 0.45,
                          .noise = 0.3, .noise_decay = 0.005, .level = 1.5, .attack = 0.005};
}  // namespace drums
// clang-format on

// A sound cut short before its release is over fades out over its last 5 ms
// all the same (or over its release, if that is shorter), so that it ends
// without a click.
inline constexpr double cut_fade = 0.005;

// A tone's swings fall on whole samples, so a period that is not a whole
// number of them is drawn a little differently each time round, and the
// tone's spectrum flickers as the roundings drift. Drawn with a period a
// few of which make a whole number of samples instead, the tone repeats
// exactly after those few: the fewest periods, within whole_group samples,
// whose length misses a whole number by less than whole_tolerance of it
// (under a cent), else the ones that miss it least.
inline constexpr double whole_group = 1024;
inline constexpr double whole_tolerance = 0.0005;

inline double whole_period(double period) {
  double best = period, best_error = 2;
  for (int count = 1; count == 1 || count * period <= whole_group; ++count) {
    const double length = count * period;
    const double error = std::abs(length - static_cast<double>(std::lround(length))) / length;
    if (error < best_error) {
      best = static_cast<double>(std::lround(length)) / count;
      best_error = error;
    }
    if (error < whole_tolerance) break;
  }
  return best;
}

// A voice, built tone by tone. Every tone and rest lasts exactly the samples
// it is given, so voices built from notes of the same lengths stay equally
// long, as the voices of a set must be.
// A length in seconds where samples are meant, refused where it is written:
// converted, it would make a piece of a sample or two without a word.
template <typename Length>
concept Seconds = std::is_floating_point_v<Length>;
template <typename Length>
inline constexpr bool seconds_given = false;

class Voice {
 public:
  // The first pair puts the voice on the zero line in one sample; without it
  // the voice would climb from 0, a full-scale click.
  Voice() : pairs_{{zero_line, 1}}, samples_(1) {}

  // A tone of `frequency` Hz lasting `samples` samples, swinging at most
  // `amplitude` away from the zero line (keep the sum over all voices of a
  // set under 32767). Every half period is placed at its exact position,
  // rounded, so the pitch stays true whatever the frequency, and the tone
  // ends back on the zero line.
  void tone(double frequency, long samples, int amplitude, const Envelope& envelope = {}) {
    draw(frequency, samples, amplitude, envelope, waves::plain, {});
  }
  template <Seconds Length>
  void tone(double, Length, int, const Envelope& = {}) {
    static_assert(seconds_given<Length>,
                  "a length is a whole number of samples: give seconds as voice::samples_for(seconds)");
  }

  // A note of `instrument`: a tone drawn with its envelope and its wave,
  // every swing placed at its exact position in the period, its loudness
  // and pitch moving as `motion` says. A change of pitch takes effect at the
  // next swing, from where the swings before it left the period, so a
  // bend slides without a jump.
  void play(const Instrument& instrument, double frequency, long samples, int amplitude, const Motion& motion = {}) {
    draw(frequency, samples, amplitude, instrument.envelope, instrument.wave, motion);
  }
  template <Seconds Length>
  void play(const Instrument&, double, Length, int, const Motion& = {}) {
    static_assert(seconds_given<Length>,
                  "a length is a whole number of samples: give seconds as voice::samples_for(seconds)");
  }

  // `drum` struck at full `amplitude` and ringing for `samples` samples
  // (keep the sum over all voices of a set under 32767), back on the zero
  // line at its end, its loudness moving as `motion.gain` says (its pitch
  // is its own). The swings of a burst come from a pseudo-random sequence
  // that the voice carries on from one burst to the next, so that no two
  // strokes are alike, and a voice played again alike is alike.
  void drum(const Drum& drum, long samples, int amplitude, const Motion& motion = {}) {
    if (samples < 6) {
      rest(samples);
      return;
    }
    const double decay = drum.decay * sample_rate;
    const double fall = drum.fall * sample_rate;
    const double fade = cut_fade * sample_rate;
    const bool burst = !(drum.from > 0);
    const double noise_decay = drum.noise_decay * sample_rate;
    const double attack = drum.attack * sample_rate;
    // A tone's burst, while it sounds: each swing goes to the tone's value
    // at its end, sampled, with the burst's swing added.
    bool mixed = !burst && drum.noise > 0 && noise_decay > 0;
    long at = 0;
    double end = 0;
    double length;
    std::size_t gain_change = 0;
    double gain = 1;
    for (int sign = 1;; sign = -sign) {
      double size = 1;
      double pitch = 0;
      if (!burst) pitch = drum.to + (drum.from - drum.to) * (fall > 0 ? std::exp(-at / fall) : 0.0);
      const double noise_level = mixed ? drum.noise * std::exp(-at / noise_decay) : 0.0;
      if (mixed && noise_level < drum.noise / 100) {
        // The tone alone from here, from its next crest or trough on.
        mixed = false;
        const double phase = phase_at(drum, at) + 0.25;
        const double crest = std::floor(2 * phase);
        sign = crest - 2 * std::floor(crest / 2) == 0 ? 1 : -1;
        const double to_crest = 0.5 * (crest + 1) - phase;
        length = pitch > 0 ? std::min(sample_rate, std::max(2.0, to_crest * sample_rate / pitch)) : sample_rate;
      } else if (burst || mixed) {
        const int lengths = std::max(1, drum.longest - std::max(2, drum.shortest) + 1);
        length = std::max(2, drum.shortest) + static_cast<int>((noise() >> 16) % static_cast<unsigned>(lengths));
        size = 0.4 + 0.6 * ((noise() >> 8) / 16777216.0);
      } else {
        // A swing lasts two samples at the least and a second at the most.
        length = pitch > 0 ? std::min(sample_rate, std::max(2.0, sample_rate / (2 * pitch))) : sample_rate;
      }
      end += length;
      const long next = rounded(end);
      if (samples - next < 1.5 * length) break;
      while (gain_change < motion.gain.size() && motion.gain[gain_change].at <= at) {
        gain = motion.gain[gain_change++].value;
      }
      const double envelope = (decay > 0 ? std::exp(-at / decay) : 1.0) * std::min(1.0, (samples - next) / fade);
      double level = envelope * size;
      if (mixed) {
        const double tone = (1 - drum.noise) * envelope * std::sin(2 * std::numbers::pi * phase_at(drum, next));
        level = sign * (tone + sign * noise_level * size * std::min(1.0, (samples - next) / fade));
      } else if (!burst && drum.noise > 0) {
        level *= 1 - drum.noise;
      }
      // The attack is measured to the swing's end, as a tone's is.
      const double rise = attack > 0 ? std::min(1.0, next / attack) : 1.0;
      const int swing = static_cast<int>(amplitude * drum.level * level * gain * rise);
      add({zero_line + sign * swing, static_cast<int>(next - at)});
      at = next;
    }
    // Back to the zero line and resting on it, as a tone ends.
    const long left = samples - at;
    const long back = std::min(std::lround(length), left - 2);
    add({zero_line, static_cast<int>(back)});
    add({zero_line, static_cast<int>(left - back)});
  }

  template <Seconds Length>
  void drum(const Drum&, Length, int, const Motion& = {}) {
    static_assert(seconds_given<Length>,
                  "a length is a whole number of samples: give seconds as voice::samples_for(seconds)");
  }

  // Silence for `samples` samples.
  void rest(long samples) {
    if (samples > 0) add({zero_line, static_cast<int>(samples)});
  }
  template <Seconds Length>
  void rest(Length) {
    static_assert(seconds_given<Length>,
                  "a length is a whole number of samples: give seconds as voice::samples_for(seconds)");
  }

  // Makes room for `count` pairs in all, if the memory is there: a voice
  // that knows about how long it will be is built faster. Only a hint.
  void reserve(std::size_t count) {
    try {
      pairs_.reserve(count);
    } catch (const std::exception&) {
    }
  }
  // The pairs added since the voice began, or since the last take_pairs(),
  // taken out of it: a voice played note by note can be handed on a note at
  // a time, and goes on from where it stands.
  std::vector<Pair> take_pairs() {
    std::vector<Pair> taken;
    taken.swap(pairs_);
    return taken;
  }
  const std::vector<Pair>& pairs() const& { return pairs_; }
  // The pairs taken from a voice that is done with them, with no copy.
  std::vector<Pair> pairs() && { return std::move(pairs_); }
  // The samples the voice lasts, as the header of the piece counts them.
  long samples() const { return samples_; }

  // Writes the voice file `name` whole, as write_pairs() does.
  bool write(const std::string& name) const;

 private:
  void add(const Pair& pair) {
    pairs_.push_back(pair);
    samples_ += pair.n >= 2 ? pair.n : 1;
  }

  void draw(double frequency, long samples, int amplitude, const Envelope& envelope, const Wave& wave,
            const Motion& motion) {
    const double half_period = sample_rate / (2 * frequency);
    if (frequency <= 0 || half_period < 2 || samples < 3 * half_period || wave.empty()) {
      rest(samples);
      return;
    }
    const double attack = envelope.attack * sample_rate;
    const double decay = envelope.decay * sample_rate;
    const double release = envelope.release * sample_rate;
    const double release_end = motion.let_go < 0 ? static_cast<double>(samples) : motion.let_go + release;
    const double fade = std::min(release, cut_fade * sample_rate);
    // Swing s of the tone ends at its place in its period, counted from the
    // last change of pitch (at first, the tone's start), so that no rounding
    // adds up: at `origin` samples the wave stood at `phase` periods.
    double period = whole_period(2 * half_period);
    double ratio = 1, origin = 0, phase = 0;
    double last_end = 0, last_phase = 0;
    std::size_t gain_change = 0, pitch_change = 0;
    double gain = 1;
    long at = 0;
    // Swing `index` of the wave in period `periods` of the tone.
    for (std::size_t index = 0, periods = 0;; index + 1 < wave.size() ? ++index : (index = 0, ++periods)) {
      double wanted = ratio;
      while (pitch_change < motion.pitch.size() && motion.pitch[pitch_change].at <= at) {
        wanted = motion.pitch[pitch_change++].value;
      }
      if (wanted != ratio && wanted > 0) {
        ratio = wanted;
        // No higher than a half period of two samples, as the tone itself.
        period = whole_period(std::max(4.0, 2 * half_period / ratio));
        origin = last_end;
        phase = last_phase;
      }
      const Swing& swing = wave[index];
      const double swing_phase = static_cast<double>(periods) + swing.at;
      const double end = origin + (swing_phase - phase) * period;
      const long next = rounded(end);
      if (samples - next < 1.5 * (period / 2)) break;
      last_end = end;
      last_phase = swing_phase;
      // A swing shorter than a sample, of a wave too fine for a high tone,
      // is left out.
      if (next <= at) continue;
      while (gain_change < motion.gain.size() && motion.gain[gain_change].at <= at) {
        gain = motion.gain[gain_change++].value;
      }
      // The attack is measured to the swing's end, so that the first swing
      // already rises: a note sounds from its start.
      const double level =
          (attack > 0 ? std::min(1.0, next / attack) : 1.0) *
          // A level that holds needs no exponential.
          (envelope.sustain == 1 ? 1.0 : envelope.sustain + (1 - envelope.sustain) * std::exp(-at / decay)) *
          (release > 0 ? std::max(0.0, std::min({1.0, (release_end - next) / release, (samples - next) / fade}))
                       : 1.0) *
          gain;
      add({zero_line + static_cast<int>(amplitude * level * swing.level), static_cast<int>(next - at)});
      at = next;
    }
    // Back to the zero line over half a period, then resting on it: the rest
    // starts from the zero line itself, so the tone's last sample is silence.
    // A swing ends a little short of its amplitude, so a return without a
    // rest after it would end the tone off the zero line; where too little is
    // left for both (tones of a few kHz), the return is shortened instead.
    const long left = samples - at;
    const long back = std::min(std::lround(period / 2), left - 2);
    add({zero_line, static_cast<int>(back)});
    add({zero_line, static_cast<int>(left - back)});
  }

  // The periods a drum's tone has swung through by sample `at`, its pitch
  // falling from `from` towards `to`: the integral of its pitch.
  static double phase_at(const Drum& drum, long at) {
    const double fall = drum.fall * sample_rate;
    const double t = static_cast<double>(at);
    const double falling = fall > 0 ? (drum.from - drum.to) * fall * (1 - std::exp(-t / fall)) : 0.0;
    return (drum.to * t + falling) / sample_rate;
  }

  // The next number of a linear congruential sequence of 32 bits (the
  // constants of Numerical Recipes), which voice.py computes alike.
  std::uint32_t noise() {
    noise_ = noise_ * 1664525u + 1013904223u;
    return noise_;
  }

  std::vector<Pair> pairs_;
  long samples_;
  std::uint32_t noise_ = 1;
};

// Writes `pairs` to the voice file `name`, one pair a line. Returns false
// when it could not be written in full (errno then says why), and leaves
// `name` as it was.
//
// The file is written as "{name}.part", created new, and renamed onto
// `name` only when every byte is written: a generator killed halfway leaves
// the last voice file, or none, never a cut one. Nothing planted under
// either name is written through: a stale .part (left by a generator killed
// outright, or a link) is removed first, and the rename replaces whatever
// stands under `name` (a link, a FIFO) rather than opening it.
inline bool write_pairs(const std::string& name, const std::vector<Pair>& pairs) {
  const std::string part = name + ".part";
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The lines are formed by hand, a block at a time: fprintf, parsing its
  // format for every pair, took most of a long voice's time.
  constexpr std::size_t block_size = 65536;
  constexpr std::size_t longest_line = 24;  // two ints of 11 characters, a space, a line feed
  std::vector<char> block(block_size + longest_line);
  char* end = block.data();
  int failure = 0;
  auto flush = [&] {
    const char* data = block.data();
    std::size_t left = static_cast<std::size_t>(end - data);
    while (left > 0 && failure == 0) {
      const ssize_t written = ::write(fd, data, left);
      if (written > 0) {
        data += written;
        left -= static_cast<std::size_t>(written);
      } else if (written == 0) {
        failure = EIO;
      } else if (errno != EINTR) {
        failure = errno;
      }
    }
    end = block.data();
  };
  for (const Pair& pair : pairs) {
    end = std::to_chars(end, end + 11, pair.amp).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 11, pair.n).ptr;
    *end++ = '\n';
    if (static_cast<std::size_t>(end - block.data()) >= block_size) {
      flush();
      if (failure != 0) break;
    }
  }
  flush();
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(part.c_str(), name.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  ::unlink(part.c_str());
  errno = failure;
  return false;
}

inline bool Voice::write(const std::string& name) const { return write_pairs(name, pairs_); }

}  // namespace voice
