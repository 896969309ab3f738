// generators/voice.h: the pairs a tone is written as, worked out by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "generators/voice.h"

namespace voice {

// Found by the matchers where the pairs live.
bool operator==(const Pair& a, const Pair& b) { return a.amp == b.amp && a.n == b.n; }
void PrintTo(const Pair& pair, std::ostream* out) { *out << "{" << pair.amp << ", " << pair.n << "}"; }

}  // namespace voice

namespace {

using testing::ElementsAreArray;

// No attack and a sustain of 1, so that the loudness follows the release
// alone: swing k, ending at sample next = k × half period, is amplitude ×
// min(1, (samples − next) / release samples), truncated.
constexpr voice::Envelope release_only(double release_samples) {
  return {.attack = 0, .decay = 1, .sustain = 1, .release = release_samples / voice::sample_rate};
}

struct ToneCase {
  const char* name;
  double frequency;
  long samples;
  int amplitude;
  voice::Envelope envelope;
  std::vector<voice::Pair> pairs;  // after the opening {32768, 1}
};

TEST(Voice, WritesATonesSwingsItsFadeAndItsReturn) {
  const ToneCase cases[] = {
      // 4410 Hz: half a period is 5 samples. Swings end at 5, 10, … 40; the
      // one ending at 45 would leave 7 < 7.5 samples, so the return starts at
      // 40 with 12 left: back over 5, rest over 7. Fading over the last 40
      // samples, swing k is 1001 × (52 − 5k) / 40: 1001 (47/40 and 42/40 are
      // over 1), 925.925, 800.8, 675.675, 550.55, 425.425, 300.3.
      {"a fade-out over the last 40 samples", 4410, 52, 1001, release_only(40),
       {{33769, 5}, {31767, 5}, {33693, 5}, {31968, 5}, {33443, 5}, {32218, 5}, {33193, 5}, {32468, 5},
        {32768, 5}, {32768, 7}}},
      // A fade longer than the tone starts at once: 1001 × (30 − 5k) / 100
      // is 250.25, 200.2, 150.15, 100.1 for k = 1 … 4; 10 are left after the
      // fourth swing, back over 5 and rest over 5.
      {"a fade-out longer than the tone", 4410, 30, 1001, release_only(100),
       {{33018, 5}, {32568, 5}, {32918, 5}, {32668, 5}, {32768, 5}, {32768, 5}}},
      // 8820 Hz: half a period is 2.5 samples, swings end at 3 and 5 (2.5 and
      // 7.5 rounded away from zero; 8 would leave 1 < 3.75). Of the 4 samples
      // left, a return over 3 would leave 1 for the rest, a jump: the return
      // takes 2 and the rest 2, so the tone still ends on the zero line.
      {"a return shortened to leave room for the rest", 8820, 9, 1000, release_only(0),
       {{33768, 3}, {31768, 2}, {32768, 2}, {32768, 2}}},
      // An attack of 10 samples, measured to each swing's end: the first
      // swing, ending at 5, rises to half the amplitude, the rest to all of
      // it. A tone sounds from its first sample.
      {"an attack from the first swing", 4410, 30, 1000,
       {.attack = 10 / voice::sample_rate, .decay = 1, .sustain = 1, .release = 0},
       {{33268, 5}, {31768, 5}, {33768, 5}, {31768, 5}, {32768, 5}, {32768, 5}}},
      // Shorter than three half periods, a tone is a rest.
      {"a tone too short to swing", 4410, 14, 1000, release_only(0), {{32768, 14}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<voice::Pair> expected{{32768, 1}};
    expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
    // Room made beforehand, any or more than there is, is only a hint; the
    // pairs taken from a finished voice are the same pairs.
    for (std::size_t room : {std::size_t{0}, std::size_t{3}, std::numeric_limits<std::size_t>::max()}) {
      voice::Voice v;
      v.reserve(room);
      v.tone(c.frequency, c.samples, c.amplitude, c.envelope);
      EXPECT_THAT(v.pairs(), ElementsAreArray(expected));
      EXPECT_EQ(v.samples(), 1 + c.samples);
      EXPECT_THAT(std::move(v).pairs(), ElementsAreArray(expected));
    }
  }
}

// A voice's last sample is silence: its last pair moves from the zero line to
// the zero line, which draws the zero line exactly. Checked over tones of
// every half period from 2 to 40 samples and lengths around each.
TEST(Voice, EndsEveryToneOnTheZeroLine) {
  for (int half = 2; half <= 40; ++half) {
    for (long samples = 3 * half; samples < 3 * half + 4 * half; ++samples) {
      voice::Voice v;
      v.tone(voice::sample_rate / (2.0 * half), samples, 8000);
      const auto& pairs = v.pairs();
      ASSERT_GE(pairs.size(), 3u);
      const auto& last = pairs[pairs.size() - 1];
      const auto& before = pairs[pairs.size() - 2];
      EXPECT_EQ(last.amp, 32768) << half << " " << samples;
      EXPECT_EQ(before.amp, 32768) << half << " " << samples;
      EXPECT_GE(last.n, 2) << "a count of one jumps; " << half << " " << samples;
      EXPECT_GE(before.n, 1) << half << " " << samples;
      EXPECT_EQ(v.samples(), 1 + samples);
    }
  }
}

// A note's loudness and pitch moving swing by swing. 4410 Hz, a half period
// of 5 samples, for 60 samples, no envelope to speak of: swings end at 5,
// 10, 15, 20. The gain halves from sample 10, so the swings that start
// there and at 15 are 500; the pitch halves from sample 20, so the swings
// after it take 10 samples each, from 20: to 30 and 40. The one to 50
// would leave 10 < 1.5 × 10 samples: back over 10 and rest over 10.
TEST(Voice, FollowsAMotionSwingBySwing) {
  voice::Voice v;
  v.play({release_only(0), voice::waves::plain}, 4410, 60, 1000, {{{10, 0.5}}, {{20, 0.5}}});
  EXPECT_THAT(v.pairs(), ElementsAreArray(std::vector<voice::Pair>{{32768, 1},
                                                                  {33768, 5},
                                                                  {31768, 5},
                                                                  {33268, 5},
                                                                  {32268, 5},
                                                                  {33268, 10},
                                                                  {32268, 10},
                                                                  {32768, 10},
                                                                  {32768, 10}}));
  EXPECT_EQ(v.samples(), 61);
}

// A note let go at sample 10 of 60 fades out over its release of 20
// samples from there: 4410 Hz, swings ending at 5, 10, … 50, each at
// 1000 × min(1, (10 + 20 − end) / 20), and nothing after sample 30; the swing
// to 55 would leave 5 < 7.5 samples: back over 5 and rest over 5.
TEST(Voice, FadesFromWhereTheKeyIsLetGo) {
  voice::Voice v;
  v.play({release_only(20), voice::waves::plain}, 4410, 60, 1000, {{}, {}, 10});
  EXPECT_THAT(v.pairs(), ElementsAreArray(std::vector<voice::Pair>{{32768, 1},
                                                                  {33768, 5},
                                                                  {31768, 5},
                                                                  {33518, 5},
                                                                  {32268, 5},
                                                                  {33018, 5},
                                                                  {32768, 5},
                                                                  {32768, 5},
                                                                  {32768, 5},
                                                                  {32768, 5},
                                                                  {32768, 5},
                                                                  {32768, 5},
                                                                  {32768, 5}}));
  EXPECT_EQ(v.samples(), 61);
}

// A wave of four swings a period, uneven: 441 Hz, a period of 100 samples,
// swings ending at 10, 50, 60 and 100 of each period, at +1, +1, -1, -1 of
// the amplitude. Of 250 samples the swing to 200 would leave 50 < 1.5 × 50:
// after the one to 160, back over 50 and rest over 40.
TEST(Voice, DrawsAWaveSwingBySwing) {
  voice::Voice v;
  v.play({release_only(0), voice::waves::hollow}, 441, 250, 1000);
  EXPECT_THAT(v.pairs(), ElementsAreArray(std::vector<voice::Pair>{{32768, 1},
                                                                  {33768, 10},
                                                                  {33768, 40},
                                                                  {31768, 10},
                                                                  {31768, 40},
                                                                  {33768, 10},
                                                                  {33768, 40},
                                                                  {31768, 10},
                                                                  {32768, 50},
                                                                  {32768, 40}}));
  EXPECT_EQ(v.samples(), 251);
}

// The presets as their shapes say, worked out swing by swing from the
// formulas of voice.h's comments, at an amplitude of 10000:
// - the kick (150 Hz falling to 45 with the time constant 0.03 s = 1323
//   samples, dying away with 0.15 s = 6615, 0.35 s = 15435 samples long):
//   a swing lasts half a period of the pitch where it starts, 44100 / 300 =
//   147, then at 147 the pitch is 45 + 105 e^(-1/9) = 138.958 Hz, a swing of
//   158.681 samples ending at 305.681, so 306, at e^(-147/6615) = 0.97802;
//   then 128.318 Hz, 171.838 samples, ending at 477.519, at 0.95480;
// - the snare (swings of 4 to 11 samples, dying away with 0.08 s = 3528):
//   the sequence x' = 1664525 x + 1013904223 mod 2^32 from 1 gives
//   1015568748, whose bits 16 and up, 15496, are 0 mod 8: a swing of 4;
//   the next number's bits 8 and up over 2^24 give the size 0.62156; then
//   lengths 4 + 33046 mod 8 = 10, 4, 10 with sizes 0.82293, 0.62171,
//   0.73371, each times e^(-start / 3528);
// - the piano at 441 Hz (a period of 100 samples; the keys' swings end at
//   12, 30, 45 and 100 of it at +1, +0.1, +0.4 and -0.915; an attack of
//   0.003 s = 132.3 samples to the swing's end; dying away with 1 s from
//   the swing's start): 12 / 132.3 = 0.090703, 30 / 132.3 * e^(-12/44100) =
//   0.226696 (times 0.1: 226), 0.339905 (times 0.4: 1359), 0.755087
//   (times -0.915: -6909), then the second period at its full attack.
TEST(Voice, StrikesTheDrumsAndThePianoAsTheirShapesSay) {
  struct Case {
    const char* name;
    void (*play)(voice::Voice&);
    std::vector<voice::Pair> first;
  };
  const Case cases[] = {
      // A falling tone, a burst and a struck string with no more to them.
      {"kick", [](voice::Voice& v) { v.drum({.from = 150, .to = 45, .fall = 0.03, .decay = 0.15, .length = 0.35}, 15435, 10000); },
       {{42768, 147}, {22988, 159}, {42315, 172}}},
      {"snare", [](voice::Voice& v) { v.drum({.shortest = 4, .longest = 11, .decay = 0.08, .length = 0.3}, 13230, 10000); },
       {{38983, 4}, {24549, 10}, {38960, 4}, {25469, 10}}},
      {"piano", [](voice::Voice& v) {
         v.play({{.attack = 0.003, .decay = 1.0, .sustain = 0, .release = 0.15}, voice::waves::keys}, 441, 44100, 10000);
       },
       {{33675, 12}, {32994, 18}, {34127, 15}, {25859, 55}, {41214, 12}, {33748, 18}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    voice::Voice v;
    c.play(v);
    const auto& pairs = v.pairs();
    ASSERT_GT(pairs.size(), c.first.size());
    EXPECT_THAT(std::vector<voice::Pair>(pairs.begin() + 1, pairs.begin() + 1 + static_cast<long>(c.first.size())),
                ElementsAreArray(c.first));
  }
}

// A held tone repeats exactly after the fewest periods that fill a whole
// number of samples to within 1/2000 of their length, worked by hand: C5,
// 44100 / 523.25 = 84.2809 samples, misses by 0.28 / 84.28 alone, by
// 0.44 / 168.56 in two, 0.157 / 252.84 in three, 0.124 / 337.12 in four
// (under 1/2000): 337 samples every four periods. A4, 100.2268: 0.227 /
// 100.23, 0.45 / 200.45, 0.32 / 300.68, 0.093 / 400.91 (under): 401.
TEST(Voice, RepeatsAHeldToneAfterAWholeNumberOfSamples) {
  const struct {
    double hz;
    int periods;
    int samples;
  } cases[] = {{523.25, 4, 337}, {440.0, 4, 401}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    const voice::Instrument held{{.attack = 0, .decay = 1, .sustain = 1, .release = 0}, voice::waves::organ};
    voice::Voice v;
    v.play(held, c.hz, 44100, 8000);
    const std::vector<voice::Pair>& pairs = v.pairs();
    const std::size_t group = c.periods * held.wave.size();
    // From the second swing on (the first rises from the zero line),
    // every group of swings is the one before.
    ASSERT_GT(pairs.size(), 1 + 3 * group);
    for (std::size_t g = 0; g < 2; ++g) {
      long length = 0;
      for (std::size_t i = 0; i < group; ++i) {
        const voice::Pair& pair = pairs[1 + group + g * group + i];
        const voice::Pair& before = pairs[1 + g * group + i];
        EXPECT_EQ(pair.amp, before.amp);
        EXPECT_EQ(pair.n, before.n);
        length += pair.n;
      }
      EXPECT_EQ(length, c.samples);
    }
  }
}

// The instruments that rise slowly reach their peak over their attacks:
// at sample s of the rise a swing reaches s / attack of the amplitude, so
// the loudest swing of the period ending at s (441 Hz, 100 samples) lies
// between (s - 100) / attack and s / attack of it, and from the attack on
// the swings reach the amplitude itself. The attacks are the sounds' own:
// bowed strings and a choir take 0.12 s, an ensemble 0.15 s, a pad 0.35 s.
TEST(Voice, TheSlowInstrumentsRiseOverTheirAttacks) {
  struct Case {
    const char* name;
    const voice::Instrument& instrument;
    double attack;  // seconds
  };
  const Case cases[] = {{"strings", voice::instruments::strings, 0.12},
                        {"ensemble", voice::instruments::ensemble, 0.15},
                        {"choir", voice::instruments::choir, 0.12},
                        {"pad", voice::instruments::pad, 0.35},
                        {"synth effects", voice::instruments::synth_effects, 0.1},
                        {"organ", voice::instruments::organ, 0.008}};
  constexpr int amplitude = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    voice::Voice v;
    v.play(c.instrument, 441, voice::samples_for(1.0), amplitude);
    const double attack = c.attack * voice::sample_rate;
    // The loudest swing of those ending in (to - 100, to].
    auto loudest = [&](double to) {
      long end = 0;
      int most = 0;
      for (const voice::Pair& pair : v.pairs()) {
        end += pair.n >= 2 ? pair.n : 1;
        if (end > to - 100 && end <= to) most = std::max(most, std::abs(pair.amp - voice::zero_line));
      }
      return most;
    };
    for (const double share : {0.25, 0.5, 1.0}) {
      const double to = share * attack;
      EXPECT_GE(loudest(to), amplitude * (to - 100) / attack - 1) << share;
      EXPECT_LE(loudest(to), amplitude * to / attack) << share;
    }
    EXPECT_GE(loudest(attack + 200), amplitude - 1);
  }
}

TEST(Voice, RestsAndWritesItsFile) {
  voice::Voice v;
  v.rest(0);
  v.rest(7);
  std::string name = testing::TempDir() + "voice_test.kvl";
  ASSERT_TRUE(v.write(name));
  std::FILE* file = std::fopen(name.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char text[64] = {};
  std::size_t read = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::remove(name.c_str());
  EXPECT_EQ(std::string(text, read), "32768 1\n32768 7\n");
  EXPECT_EQ(v.samples(), 8);
}

// Pairs of any int, one a line as "amplitude count", and lines of the
// greatest width across the blocks the file is written in.
TEST(Voice, WritesPairsOfAnyWidth) {
  const int lowest = std::numeric_limits<int>::min();
  const int highest = std::numeric_limits<int>::max();
  struct Case {
    std::vector<voice::Pair> pairs;
    std::string text;
  };
  const std::string widest = "-2147483648 -2147483648\n";
  std::string widest_lines;
  for (int i = 0; i < 6000; ++i) widest_lines += widest;
  const Case cases[] = {
      {{{lowest, highest}, {-12345, -1}, {100000, 0}, {32768, 1}},
       "-2147483648 2147483647\n-12345 -1\n100000 0\n32768 1\n"},
      {std::vector<voice::Pair>(6000, {lowest, lowest}), widest_lines},
  };
  const std::string name = testing::TempDir() + "voice_test_widths.kvl";
  for (const auto& c : cases) {
    ASSERT_TRUE(voice::write_pairs(name, c.pairs));
    std::ifstream file(name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(name.c_str());
    EXPECT_TRUE(text == c.text) << text.size() << " bytes, " << c.text.size() << " expected";
  }
}

}  // namespace
