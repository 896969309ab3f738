// What a newcomer meets around the programs: laying out a run directory,
// installing, the README's example generators, the picture script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "header/wav_header.h"
#include "tests/run_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::RunDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The code block that follows `marker` in the README.
std::string readme_example(const std::string& marker) {
  std::string readme = slurp(ORVEK_SOURCE_DIR "/README.md");
  std::size_t at = readme.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  std::size_t start = readme.find('\n', readme.find("```", at)) + 1;
  return readme.substr(start, readme.find("\n```\n", start) + 1 - start);
}

// The signed samples of a WAV file behind its 44-byte header.
std::vector<int> samples_of(const std::string& wav) {
  std::vector<int> samples;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) |
                                                static_cast<unsigned char>(wav[i + 1]) << 8));
  }
  return samples;
}

// The pitch of samples [from, to) in Hz, from the spacing of their sign
// changes: two a period.
double pitch(const std::vector<int>& samples, std::size_t from, std::size_t to) {
  std::vector<std::size_t> crossings;
  for (std::size_t i = from + 1; i < to && i < samples.size(); ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) crossings.push_back(i);
  }
  if (crossings.size() < 2) return 0;
  return (crossings.size() - 1) * 44100.0 / (2.0 * static_cast<double>(crossings.back() - crossings.front()));
}

// scripts/lay-out with the programs the tests were built with.
testing_support::RunResult lay_out(const RunDir& dir, const std::string& set, const std::string& target) {
  dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR "' " +
                                  set + " '" + target + "'");
  return dir.run("lay-out");
}

TEST(LayOut, MakesARunDirectoryAndKeepsWhatIsInIt) {
  RunDir dir;
  std::string mine = dir.path_of("mine");
  fs::create_directory(mine);
  std::ofstream(mine + "/notes.txt") << "my notes";
  std::ofstream(mine + "/zent1de3") << "#!/bin/sh\nprintf '32768 1\\n40000 99\\n' > zent1de3.kvl\n";
  fs::permissions(mine + "/zent1de3", fs::perms::owner_all);
  std::ofstream(mine + "/zent2de3") << "#!/bin/sh\nprintf '32768 1\\n30000 99\\n' > zent2de3.kvl\n";

  auto result = lay_out(dir, "3", mine);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_THAT(result.output, HasSubstr("  zent2de3 (not executable: chmod +x zent2de3)\n"
                                       "  zent3de3 (missing)\n"));
  EXPECT_THAT(result.output, HasSubstr("run the set with: (cd " + mine + " && ./zent3gimra)\n"));
  EXPECT_EQ(slurp(mine + "/notes.txt"), "my notes");

  // Finished by hand, the directory runs its set.
  fs::permissions(mine + "/zent2de3", fs::perms::owner_all);
  std::ofstream(mine + "/zent3de3") << "#!/bin/sh\nprintf '32768 1\\n32768 99\\n' > zent3de3.kvl\n";
  fs::permissions(mine + "/zent3de3", fs::perms::owner_all);
  result = lay_out(dir, "3", mine);
  EXPECT_THAT(result.output, testing::Not(HasSubstr("still to put there")));
  dir.write_script("play", "cd '" + mine + "' && PATH=/usr/bin:/bin exec ./zent3gimra");
  result = dir.run("play");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(samples_of(slurp(mine + "/orvek.wav")).size(), 100u);
  EXPECT_EQ(slurp(mine + "/notes.txt"), "my notes");
}

TEST(LayOut, RefusesAnUnknownSetBeforeDoingAnything) {
  RunDir dir;
  auto result = lay_out(dir, "7", dir.path_of("seven"));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, "lay-out: no set '7'; choose 10, 3, e10 or e1\n");
  EXPECT_FALSE(dir.exists("seven"));
}

TEST(Install, PutsEveryProgramInOneFolder) {
  RunDir dir;
  dir.write_script("install", "exec cmake --install '" ORVEK_BINARY_DIR "' --prefix '" + dir.path_of("prefix") + "'");
  ASSERT_EQ(dir.run("install").status, 0);
  std::string folder = dir.path_of("prefix") + "/libexec/orvek/";
  for (const char* program : {"zent10gimra", "tolvarZent3", "eforlenZent10de10", "evostrel1", "forlen", "lit"}) {
    EXPECT_TRUE(fs::is_regular_file(folder + program)) << program;
  }
  EXPECT_TRUE(fs::is_regular_file(folder + "voice-generators/ezent1de1"));
  EXPECT_TRUE(fs::is_regular_file(dir.path_of("prefix") + "/include/orvek/voice.h"));
}

// Runs a generator for the set (e, 1) through the set, in a laid-out
// directory, and returns the samples of the piece.
std::vector<int> play_e1(const RunDir& dir) {
  auto result = lay_out(dir, "e1", dir.path());
  EXPECT_EQ(result.status, 0) << result.errors;
  result = dir.run("ezent1gimra");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  return samples_of(dir.read("orvek.wav"));
}

// The README's script, exactly as printed: as long, as high and as quiet at
// its end as the README says.
TEST(ReadmeExample, TheScriptPlaysWhatItSays) {
  RunDir dir;
  std::string script = readme_example("<!-- example ezent1de1.sh -->");
  ASSERT_THAT(script, testing::StartsWith("#!/bin/sh\n"));
  dir.write("ezent1de1", script, true);
  std::vector<int> samples = play_e1(dir);
  ASSERT_EQ(samples.size(), 1u + 44100 + 50 + 10);
  EXPECT_NEAR(pitch(samples, 1, 44101), 441, 0.5);
  EXPECT_EQ(samples.back(), 0);
}

// The README's C++ generator, built from the README by the build.
TEST(ReadmeExample, TheCppGeneratorPlaysARisingScale) {
  RunDir dir;
  fs::copy_file(ORVEK_BINARY_DIR "/readme-example/ezent1de1", dir.path_of("ezent1de1"));
  std::vector<int> samples = play_e1(dir);
  ASSERT_EQ(samples.size(), 1u + 7 * 11025 + 44100);
  // Measured inside each note, clear of its attack and its return.
  EXPECT_NEAR(pitch(samples, 500, 11025 - 500), 261.63, 0.5);
  EXPECT_NEAR(pitch(samples, 6 * 11025 + 500, 7 * 11025 - 500), 493.88, 0.5);
  EXPECT_NEAR(pitch(samples, 7 * 11025 + 500, 7 * 11025 + 22050), 523.25, 0.5);
  EXPECT_EQ(samples.back(), 0);
}

TEST(Picture, DrawsAPiece) {
  if (std::system("command -v gnuplot >/dev/null") != 0) GTEST_SKIP() << "gnuplot is not installed";
  RunDir dir;
  auto header = header::wav_header(header::wav_sizes(4));
  dir.write("piece.wav", std::string(header.begin(), header.end()) + std::string("\0\0\xff\x7f\0\x80\x10\0", 8));
  dir.write_script("draw", "WAV_ENVELOPE='" ORVEK_BINARY_DIR "/tools/wav-envelope' exec '" ORVEK_SOURCE_DIR
                           "/scripts/picture' piece.wav");
  auto result = dir.run("draw");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "picture: piece.png\n");
  EXPECT_EQ(dir.read("piece.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
