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

// A swing to its amplitude ends short of it by e^(-R / tau) of half its
// step (transition.h): R / tau = 0.5 / 0.1415186 = 3.533 for an even
// count, 3.62 for one of 41, so that a swing's crest is 1.46 % (or 1.34 %)
// of its step short.
const double short_even = std::exp(-0.5 / 0.1415186) / 2;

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
      // 32767. Its first crest is the swing from the wave's middle (level
      // 0) to its top over 0.4 of a period (67 to 135 of a period of
      // 168.5, two of which fill 337 samples), its attack of 0.75 ms over,
      // its decay of 0.7 s taken at sample 67; 68 samples, so 1.46 % of
      // the step short.
      {"one note at full velocity",
       {{0, 1, 60, 127, 0, 0}},
       1,
       32767 * std::exp(-67 / (0.7 * rate)) * (1 - short_even),
       0.0002},
      // Two drawbar organs (mellow: up over 0.4 of a period, down over
      // 0.6, swings of ±1) on an A4 on two channels, alike sample for
      // sample: 16383 each. Four periods fill 401 samples, a period of
      // 100.25: the swings up last 40 samples, those down 60, 61, 60, 60
      // (100.25 to 140.35 rounds to 100 and 140, 200.5 to 201). The crest
      // is the swing of 61 from 16383 to -16383, R = 31 of it, short by
      // e^(-31 / (61 * 0.1415186)) of 16383.
      {"two notes together",
       {{0, 1, 69, 127, 0, 16}, {0, 1, 69, 127, 1, 16}},
       2,
       2 * 16383 * (1 - std::exp(-31 / (61 * 0.1415186))),
       0.0005},
      // Strings' A4 let go at 1 s, and an A4 on another channel struck
      // then, in step with it: the first struck 391 samples in, 109 times
      // the 401 samples that four periods fill before the second. Its attack
      // of 0.12 s whole at 0.12 s less a swing ahead (51 samples), the old
      // note's release of 0.2 s has 0.12 s less a swing behind to go: a
      // bound of 1 + (8820 + 102 - 5292) / 8820 = 1.4116 shares, so each
      // voice's amplitude is 32767 / 1.4116 = 23212. The sound there: the
      // new note whole, the old at 1 - 0.12 / 0.2 = 0.4, each crest a
      // swing of a third of the wave's span short by 1.46 % of it (about:
      // the crests of either note are not quite where the bounds meet).
      {"a chord change, the new chord still rising",
       {{391 / rate, 1, 69, 100, 0, 48}, {1, 2, 69, 100, 1, 48}},
       2,
       23212 * 1.4 * (1 - 2 * short_even / 3),
       0.01},
      // A piano's A4 let go at 0.5 s, and another struck 0.1 s into its
      // release of 0.3 s, in step with it (26466 samples, 66 times the 401
      // that four periods fill). The new one's attack of 0.75 ms (33
      // samples) is whole a swing (51 samples) ahead, so at its first
      // sample already, and the bounds' sum is at its most there: the old
      // one's release (35281 + 51 - 26467) / 13230 = 0.6701 and its decay
      // of 0.7 s e^(-(26466 - 102) / 30870) = 0.4257, 1 + 0.2853 shares,
      // so each voice's amplitude is 32767 / 1.2853. The peak is the new
      // note's first crest, 80 samples in (its decay taken at 40,
      // e^(-40 / 30870)), over the old one's (its decay e^(-26506 / 30870)
      // = 0.4237, its release (35280 - 26546) / 13230 = 0.6602): 0.9987 +
      // 0.2798, 1.46 % short.
      {"a release over a new attack",
       {{0, 0.5, 69, 127, 0, 0}, {26466 / rate, 1, 69, 127, 1, 0}},
       2,
       32767 / 1.2853 * (0.9987 + 0.2798) * (1 - short_even),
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

}  // namespace
