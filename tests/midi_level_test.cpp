// The level of a MIDI piece: the loudest sum of the bounds on its sounds is
// full scale, the voices as drawn never go over it, and where the sounds
// reach their bounds together the piece comes near full scale.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "generators/midi_piece.h"
#include "rules/transition.h"

namespace {

constexpr double rate = 44100;

midi::Piece piece_of(std::vector<midi::Note> notes) {
  std::sort(notes.begin(), notes.end(), [](const midi::Note& a, const midi::Note& b) {
    return std::tie(a.start, a.pitch, a.channel) < std::tie(b.start, b.pitch, b.channel);
  });
  midi::Piece piece;
  piece.notes = std::move(notes);
  return piece;
}

class Samples final : public rules::SampleSink {
 public:
  explicit Samples(std::vector<long>& sum) : sum_(sum) {}
  void take(std::int32_t sample) override {
    if (at_ >= sum_.size()) sum_.resize(at_ + 1);
    sum_[at_++] += sample - 32768;
  }

 private:
  std::vector<long>& sum_;
  std::size_t at_ = 0;
};

// The voices of a set of `voices` drawn sample by sample by the plain
// transition, and summed, each as its offset from the zero line.
struct Drawn {
  std::vector<long> sum;
  std::vector<double> bounds;
  double loudest;
};

Drawn drawn(const midi::Piece& piece, int voices) {
  const auto allocation = midi::allocate(piece, voices);
  const auto sounds = midi::sounds_of(piece, allocation);
  Drawn result{{}, midi::bounds_by_sample(piece, sounds), sounds.loudest};
  for (int k = 1; k <= voices; ++k) {
    Samples samples(result.sum);
    std::int32_t prev = 0;
    for (const auto& pair : midi::voice_pairs(piece, allocation, sounds, k)) {
      rules::draw_transition_plain(prev, pair.amp, pair.n, samples);
      prev = pair.amp;
    }
  }
  return result;
}

long peak(const std::vector<long>& sum) {
  long most = 0;
  for (long value : sum) most = std::max(most, std::labs(value));
  return most;
}

// A swing of n samples ends short of its amplitude by e^(-R / tau) of half
// its step (transition.h), R = n - n / 2 the samples of its second half and
// tau = 0.1415186 n: R / tau = 0.5 / 0.1415186 = 3.533 for an even count,
// 3.59 for one of 61 and 3.64 for one of 33, so that a swing's crest is
// 1.46 % (1.38 %, 1.31 %) of its step short.
double short_of(int n) { return std::exp(-((n + 1) / 2) / (n * 0.1415186)) / 2; }

// Pieces whose loudest moments are worked out by hand. Each voice's swing
// at its crest, summed: the piece's peak, within `within` of it.
TEST(MidiLevel, ReachesFullScaleWhereTheSoundsMeetTheirBounds) {
  struct Case {
    const char* name;
    std::vector<midi::Note> notes;
    int voices;
    double peak;
    double within;  // a share of the peak
  };
  const Case cases[] = {
      // A piano's C4 alone, its bound whole at its first sample: amplitude
      // 32767. It is drawn with a period of 168.5 (two of 168.56 in 337
      // samples). Its first crest is the swing from the wave's middle
      // (level 0) to its top over 0.4 of a period (67.4 to 134.8: samples
      // 67 to 135), its attack of 0.75 ms over, its decay of 0.7 s (30870
      // samples) taken at sample 67; 68 samples, so 1.46 % of the step
      // short. The crests after it have decayed further.
      {"one note at full velocity",
       {{0, 1, 60, 127, 0, 0}},
       1,
       32767 * std::exp(-67 / (0.7 * rate)) * (1 - short_of(68)),
       0.0002},
      // Two drawbar organs (mellow: up over 0.4 of a period, down over
      // 0.6, swings of ±1) on an A4 on two channels, alike sample for
      // sample: 16383 each. Drawn with a period of 100.25 (four of 100.227
      // in 401 samples), the swings end at lround((k + 0.4) * 100.25) and
      // lround((k + 1) * 100.25): 40, 100, 140, 201, 241, 301, 341, 401.
      // Every swing up has 40 samples, one down in four 61 (140 to 201),
      // the others 60. The odd count falls least short, so the widest
      // swing is that trough once the attack of 353 samples is over, the
      // swing from 16383 to -16383 from 541 to 602, short by
      // e^(-31 / (61 * 0.1415186)) of 16383.
      {"two notes together",
       {{0, 1, 69, 127, 0, 16}, {0, 1, 69, 127, 1, 16}},
       2,
       2 * 16383 * (1 - 2 * short_of(61)),
       0.0005},
      // Strings' A4 let go at 44110 samples, and an A4 on another channel
      // struck then, in step with it (110 times 401 samples, 440 periods
      // of 100.25). Its attack of 0.12 s (5292 samples) whole at 5292 less
      // a swing ahead (51 samples), where the old note's release of 0.2 s
      // (8820), a swing behind, has 8820 + 51 - (5292 - 51) to go: a bound
      // of 1 + (8820 + 102 - 5292) / 8820 = 1.4116 shares, so each voice's
      // amplitude is 32767 / 1.4116. Counted from the new note's start,
      // where the old one has 8820 of its release to go, the crests (0.98
      // of a period) nearest the attack's end come at 5211, 5311 and 5411:
      // the new note at 5211 / 5292, 1 and 1, the old at
      // (8820 - 5211) / 8820 and so on, 1.3939, 1.3978 and 1.3865 in all.
      // Each crest is a swing from a third of the level, at 5311 of 33
      // samples from 5278 (2/3 of 0.98 of a period), where the new note is
      // at 5278 / 5292 = 0.9974 and the old at (8820 - 5278) / 8820 =
      // 0.4016: steps of 1 - 0.9974 / 3 and 0.3978 - 0.4016 / 3, short by
      // 1.31 % of them (at 5211 also 33 samples, at 5411 32). The loudest
      // sum is found to a thousandth of itself (loudest_sum()), so the
      // amplitude may be that much smaller: within 0.15 %.
      {"a chord change, the new chord still rising",
       {{0, 44110 / rate, 69, 100, 0, 40}, {44110 / rate, 2, 69, 100, 1, 40}},
       2,
       32767 / 1.4116 * (1 + 0.3978 - short_of(33) * ((1 - 0.9974 / 3) + (0.3978 - 0.4016 / 3))),
       0.0015},
      // A piano's A4 let go at 0.5 s, and another struck about 0.1 s into
      // its release of 0.3 s, in step with it: at 26466 samples (66 times
      // 401), where 13230 - 26466 + 22050 = 8814 of the release are left.
      // The new one's attack of 0.75 ms (33 samples) is whole a swing (51
      // samples) ahead, so at its first sample already, and the bounds'
      // sum is at its most there: the old one's release
      // (8814 + 51) / 13230 = 0.6701 and its decay
      // e^(-(26466 - 102) / 30870) = 0.4257, 1 + 0.2853 shares, so each
      // voice's amplitude is 32767 / 1.2853. The peak is the new note's
      // first crest, from 40 to 80 samples in (its decay taken at 40,
      // e^(-40 / 30870) = 0.9987), over the old one's (its decay
      // e^(-26506 / 30870) = 0.4237, its release (8814 - 80) / 13230 =
      // 0.6602): 0.9987 + 0.2797, 1.46 % short.
      {"a release over a new attack",
       {{0, 0.5, 69, 127, 0, 0}, {26466 / rate, 1, 69, 127, 1, 0}},
       2,
       32767 / 1.2853 * (0.9987 + 0.2797) * (1 - short_of(40)),
       0.001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn played = drawn(piece_of(c.notes), c.voices);
    EXPECT_NEAR(static_cast<double>(peak(played.sum)), c.peak, c.within * c.peak);
    EXPECT_LE(peak(played.sum), 32767);
  }
}

// Over many small pieces of random notes (every instrument and drum, any
// velocity, chords, releases over attacks, notes cut short by small sets),
// the voices' sum never leaves 16 bits, at no sample is it above the sum of
// the bounds there (in full scale's units), and that sum never goes over
// the loudest one the piece is scaled to.
TEST(MidiLevel, TheBoundsHoldTheDrawnSumOnRandomPieces) {
  std::mt19937 random(20240611);
  auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
  auto integer = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  for (int n = 0; n < 120; ++n) {
    SCOPED_TRACE(n);
    std::vector<midi::Note> notes;
    const int count = integer(1, 8);
    for (int i = 0; i < count; ++i) {
      const double start = integer(0, 3) == 0 ? 0.5 : uniform(0, 1.2);
      const bool drum = integer(0, 5) == 0;
      notes.push_back({start, start + uniform(0, 0.6), drum ? integer(35, 81) : integer(24, 108), integer(1, 127),
                       drum ? midi::drum_channel : integer(0, 3), integer(0, 127)});
    }
    const midi::Piece piece = piece_of(notes);
    const int voices = std::array{1, 2, 3, 16}[static_cast<std::size_t>(integer(0, 3))];
    const Drawn played = drawn(piece, voices);
    ASSERT_EQ(played.sum.size(), played.bounds.size());
    for (std::size_t t = 0; t < played.sum.size(); ++t) {
      ASSERT_LE(std::labs(played.sum[t]), 32767) << t;
      ASSERT_LE(static_cast<double>(std::labs(played.sum[t])), 32767 * played.bounds[t] / played.loudest + 1e-6) << t;
      ASSERT_LE(played.bounds[t], played.loudest * (1 + 1e-12)) << t;
    }
  }
}

// Full scale's share of a note of velocity 127 on a channel as it starts
// (volume 100, expression 127): (100 / 127)^2.
constexpr double full_velocity = 10000.0 / 16129;

// A sound's bound, sample by sample, worked by the rule of midi_piece.cpp:
// its gain times its wave's widest swing (1 for both waves here), rising
// over its attack a lag ahead of the level drawn, its decay two lags
// behind and its release one behind. The lag is the wave's longest swing
// plus two samples, or half a period plus one, whichever is longer; a
// burst's, its longest swing of samples plus two.
TEST(MidiLevel, ABoundRunsALagAheadOfItsAttackAndBehindItsDecayAndRelease) {
  // Strings' A4 (program 40) from 0 to 0.5 s: its sound from sample 1 to
  // 1 + 30870 (its release of 0.2 s, 8820 samples, after 22050). Its
  // wave's longest swing is 0.98 / 3 of a period of 44100 / 440 = 100.2273
  // samples, 32.74 + 2; half a period plus one is longer, 51.1136 = lag.
  // Its attack of 0.12 s, 5292 samples, rises from lag / 5292 at its first
  // sample, (t - 1 + lag) / 5292, and is whole at 1 + ceil(5292 - lag) =
  // 5242. Its release ends at 1 + 22050 + 8820 = 30871, a lag later for the
  // bound, (30871 + lag - t) / 8820: whole to 22102, falling from 22103.
  const double lag = 44100.0 / 440 / 2 + 1;
  // A closed hat (key 42) from 0 for its 0.08 s, 3528 samples: a burst at
  // 0.525 of its velocity's loudness, of swings 4 samples long at most, so
  // lag 6, dying away with the time constant of 0.025 s, 1102.5 samples,
  // from two lags after its first sample: whole to 13.
  const double hat = 0.525 * full_velocity;
  struct Row {
    long sample;
    double bound;
  };
  struct Case {
    const char* name;
    midi::Note note;
    long samples;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"strings' A4",
       {0, 0.5, 69, 127, 0, 40},
       30871,
       {{0, 0},
        {1, full_velocity * lag / 5292},
        {2, full_velocity * (1 + lag) / 5292},
        {5241, full_velocity * (5240 + lag) / 5292},
        {5242, full_velocity},
        {22102, full_velocity},
        {22103, full_velocity * (8768 + lag) / 8820},
        {30870, full_velocity * (1 + lag) / 8820}}},
      {"a closed hat",
       {0, 0.08, 42, 127, midi::drum_channel, 0},
       3529,
       {{0, 0},
        {1, hat},
        {13, hat},
        {14, hat * std::exp(-1 / 1102.5)},
        {3528, hat * std::exp(-(3528 - 13) / 1102.5)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const midi::Piece piece = piece_of({c.note});
    const auto sounds = midi::sounds_of(piece, midi::allocate(piece, 1));
    const auto bounds = midi::bounds_by_sample(piece, sounds);
    ASSERT_EQ(static_cast<long>(bounds.size()), c.samples);
    for (const Row& row : c.rows) {
      EXPECT_NEAR(bounds[static_cast<std::size_t>(row.sample)], row.bound, 1e-12) << row.sample;
    }
  }
}

// The loudest sum of the bounds, worked by hand to the sample where it is
// reached. An organ (program 16: its wave up over 0.4 of a period and down
// over 0.6, its attack of 8 ms whole long before, its release of 0.13 s,
// 5733 samples) on C4, whose longest swing of 0.6 × 168.5615 samples, plus
// 2, is its lag, 103.1369. Strings (program 40) as above.
TEST(MidiLevel, TheLoudestSumIsTheBoundsSummedAtTheirLoudestSample) {
  const double lag = 44100.0 / 440 / 2 + 1;  // strings' A4
  struct Case {
    const char* name;
    std::vector<midi::Note> notes;
    int voices;
    double loudest;
  };
  const Case cases[] = {
      {"one note", {{0, 0.5, 69, 127, 0, 40}}, 1, full_velocity},
      // The organ, cut short at 0.5 s (sample 22051) by strings' C5, higher
      // and quieter, on the one voice: the strings' bound rises from where
      // the organ's ends, and the organ's alone is the loudest.
      {"a note cut short by a rising one",
       {{0, 1, 60, 127, 0, 16}, {0.5, 1, 72, 90, 1, 40}},
       1,
       full_velocity},
      // The organ let go at 0.5 s: its release, a lag behind, falls from
      // 1 + floor(22051 + 103.1369) = 22155 on. Under it strings' A4 at
      // velocity 20, from sample 1 + 16918, rise to whole at 16919 +
      // ceil(5292 - lag) = 22160. The organ falls by 1 / 5733 of its gain a
      // sample, the strings rise by (20 / 127)^2 / 5292 of the organ's: the
      // sum is at its loudest where the organ last holds its level, 22154,
      // the strings at (22154 - 16919 + lag) / 5292.
      {"a release beginning under an attack",
       {{0, 0.5, 60, 127, 0, 16}, {16918 / rate, 1, 69, 20, 1, 40}},
       2,
       full_velocity * (1 + 400.0 / 16129 * (5235 + lag) / 5292)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const midi::Piece piece = piece_of(c.notes);
    const auto sounds = midi::sounds_of(piece, midi::allocate(piece, c.voices));
    EXPECT_NEAR(sounds.loudest, c.loudest, 1e-9 * c.loudest);
  }
}

// A note's gain is its channel's loudest while it sounds: a setting at its
// sound's last sample counts, one at the sample after it does not.
// Strings' A4 from 0 to 0.5 s sounds over samples 1 to 30870 (its release
// over at 0.7 s); its channel's volume goes from 100 to 127, at 0.7 s less
// a sample (sample 1 + 30869) or at 0.7 s (1 + 30870).
TEST(MidiLevel, ASoundsGainIsItsChannelsLoudestWhileItSounds) {
  struct Case {
    double seconds;
    double channel_gain;
  };
  const Case cases[] = {{0.7 - 1 / rate, 1}, {0.7, full_velocity}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    midi::Piece piece = piece_of({{0, 0.5, 69, 127, 0, 40}});
    piece.gain[0].push_back({c.seconds, 1});
    const auto sounds = midi::sounds_of(piece, midi::allocate(piece, 1));
    EXPECT_EQ(sounds.of_note[0].end, 30871);
    EXPECT_DOUBLE_EQ(sounds.of_note[0].channel_gain, c.channel_gain);
    EXPECT_DOUBLE_EQ(sounds.loudest, c.channel_gain);
  }
}

}  // namespace
