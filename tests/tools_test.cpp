// The helpers outside the system proper: wav-envelope, which reduces a piece
// for scripts/picture; orvek-names, the naming rule asked from the scripts;
// midi-write, the scripts' MIDI writer.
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

// A piece of fewer samples than the columns asked for takes a column a
// sample, at most one a sample as the tool's usage says.
TEST(WavEnvelope, DrawsAColumnASampleForAPieceOfFewerSamples) {
  RunDir dir;
  dir.write("short.wav", wav_of({0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
  std::filesystem::create_directory(dir.path_of("out"));
  auto result = dir.run_line("'" ORVEK_BINARY_DIR "/tools/wav-envelope' short.wav out 1600");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(bands_in(dir.read("out/envelope")).size(), 2u * 10);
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

// A column holding a sample at full scale, either end of it, is listed among
// the clipped ones, which the picture draws red; one a step short of it is
// not. 4410 samples in 10 columns of 441 (10 ms): the first column's band
// reaches 20 ms, samples 0 to 881, and is the only one to hold sample 100
// (the second's runs from sample 221).
TEST(WavEnvelope, ListsTheColumnsThatReachFullScale) {
  struct Case {
    int sample;
    const char* clipped;
  };
  const Case cases[] = {
      {32767, "0.000000 0 32767\nnan nan nan\n"},
      {-32768, "0.000000 -32768 0\nnan nan nan\n"},
      {32766, "nan nan nan\n"},
      {-32767, "nan nan nan\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    RunDir dir;
    std::vector<int> samples(4410, 0);
    samples[100] = c.sample;
    dir.write("loud.wav", wav_of(samples));
    std::filesystem::create_directory(dir.path_of("out"));
    auto result = dir.run_line("'" ORVEK_BINARY_DIR "/tools/wav-envelope' loud.wav out 10");
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(dir.read("out/clipped"), c.clipped);
  }
}

// The naming rule, asked: the role of a program by its name (status 1 for
// a name no program has), and the files of a set's voices, voice 1 first,
// as the README's table of words names them.
TEST(OrvekNames, TellsTheRoleOfAProgramAndTheFilesOfASet) {
  struct Case {
    const char* arguments;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"--role zent3gimra", 0, "driver\n"},
      {"--role etolvarZent1", 0, "header-builder\n"},
      {"--role forlenZent1de3", 0, "curve-builder\n"},
      {"--role evostrel10", 0, "combiner\n"},
      {"--role ezent1de1", 0, "voice-generator\n"},
      {"--role zent256gimra", 0, "driver\n"},
      {"--role nosuch", 1, ""},
      {"--role zent257gimra", 1, ""},
      {"--role zent4de3", 1, ""},
      {"--role forlen", 1, ""},
      {"--sets extra", 2, ""},
      {"", 2, ""},
      {"--files e1", 0, "ezent1de1.kvl voice-file\necalculzent1de1.txt sample-list\n"},
      {"--files 3", 0,
       "zent1de3.kvl voice-file\nzent2de3.kvl voice-file\nzent3de3.kvl voice-file\n"
       "calculzent1de3.txt sample-list\ncalculzent2de3.txt sample-list\ncalculzent3de3.txt sample-list\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    auto result = dir.run_line("'" ORVEK_PROGRAM_DIR "/orvek-names' " + std::string(c.arguments));
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(result.output, c.output);
  }
}

// The header line comes first, once; what follows it is written as the
// format lays it out, and a line out of place fails naming it.
TEST(MidiWrite, WritesTheFileTheLinesSayAndRefusesALineOutOfPlace) {
  struct Case {
    const char* name;
    const char* lines;
    int status;
    std::string file;  // what it writes on stdout
    const char* errors;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      // The header chunk: length 6, format 0, one track, 96 ticks a quarter
      // note (0x60); the track: End of Track alone, 4 bytes.
      {"a header and an empty track", "header 0 96\ntrack\n", 0,
       "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xff\x2f\0"s, ""},
      {"a second header line", "header 0 96\ntrack\nheader 1 480\n", 1, "",
       "midi-write: line 3 cannot be written: header 1 480\n"},
      {"a track before the header", "track\nheader 0 96\n", 1, "", "midi-write: line 1 cannot be written: track\n"},
      {"no header line", "", 1, "", "midi-write: no header line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("lines", c.lines);
    auto result = dir.run_line("'" ORVEK_BINARY_DIR "/tools/midi-write' < lines > file");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.read("file"), c.file);
  }
}

}  // namespace
