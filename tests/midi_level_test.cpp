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

}  // namespace
