// wav-envelope, which reduces a piece for scripts/picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "rules/wav_header.h"
#include "tests/support/run_dir.h"

namespace {

using testing_support::RunDir;

std::string wav_of(const std::vector<int>& samples) {
  auto header = rules::wav_header(rules::wav_sizes(static_cast<std::int64_t>(samples.size())));
  std::string bytes(header.begin(), header.end());
  for (int s : samples) {
    bytes += static_cast<char>(s & 0xff);
    bytes += static_cast<char>((s >> 8) & 0xff);
  }
  return bytes;
}

struct Band {
  double seconds;
  int low, high;
};

std::vector<Band> bands_in(const std::string& text) {
  std::vector<Band> bands;
  std::istringstream in(text);
  for (Band b; in >> b.seconds >> b.low >> b.high;) bands.push_back(b);
  return bands;
}

// A steady low tone draws as a steady band, however narrow the columns, and
// the bands run from the first sample to the end of the piece, without gaps.
TEST(WavEnvelope, DrawsASteadyToneAsASteadyBandToTheEnd) {
  RunDir dir;
  std::vector<int> samples;
  const double rate = 44100, frequency = 65.41;  // C2: a period of 674 samples
  for (int i = 0; i < 3 * 44100; ++i) {
    samples.push_back(static_cast<int>(std::lround(10000 * std::sin(2 * M_PI * frequency * i / rate))));
  }
  dir.write("tone.wav", wav_of(samples));
  std::filesystem::create_directory(dir.path_of("out"));
  auto result = dir.run_line("'" ORVEK_BINARY_DIR "/tools/wav-envelope' tone.wav out 1090");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(dir.read("out/seconds"), "3.000000\n");
  auto bands = bands_in(dir.read("out/envelope"));
  ASSERT_EQ(bands.size(), 2u * 1090);
  EXPECT_EQ(bands.front().seconds, 0.0);
  EXPECT_NEAR(bands.back().seconds, 3.0, 1e-6);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    SCOPED_TRACE(i);
    // Each column is a start and an end, and the next starts where it ends.
    if (i % 2 == 1) {
      EXPECT_EQ(bands[i].low, bands[i - 1].low);
    } else if (i > 0) {
      EXPECT_NEAR(bands[i].seconds, bands[i - 1].seconds, 1e-6);
    }
    EXPECT_LE(bands[i].low, -9995);
    EXPECT_GE(bands[i].high, 9995);
  }
}

// A band reaches 10 ms to either side of its column: a lone click shows in
// the columns of the 20 ms around it, as many before it as after.
TEST(WavEnvelope, WidensNarrowColumnsEvenlyAroundThem) {
  RunDir dir;
  std::vector<int> samples(44100, 0);
  const int click = 22050;  // at 0.5 s
  samples[click] = 20000;
  dir.write("click.wav", wav_of(samples));
  std::filesystem::create_directory(dir.path_of("out"));
  auto result = dir.run_line("'" ORVEK_BINARY_DIR "/tools/wav-envelope' click.wav out 1000");
  ASSERT_EQ(result.status, 0) << result.errors;
  auto bands = bands_in(dir.read("out/envelope"));
  ASSERT_EQ(bands.size(), 2u * 1000);
  double first = 2, last = -1;  // where the columns showing the click start and end
  for (std::size_t i = 0; i < bands.size(); i += 2) {
    if (bands[i].high != 20000) continue;
    first = std::min(first, bands[i].seconds);
    last = std::max(last, bands[i + 1].seconds);
  }
  EXPECT_NEAR(first, 0.5 - 0.010, 0.0015);
  EXPECT_NEAR(last, 0.5 + 0.010, 0.0015);
  // The zoom is the first 50 ms, sample by sample.
  const std::string zoom = dir.read("out/zoom");
  EXPECT_EQ(std::count(zoom.begin(), zoom.end(), '\n'), 44100 / 20);
}

}  // namespace
