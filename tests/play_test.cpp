// orvek play in one process against the pipeline it stands for: the same
// MIDI files and voice files played both ways, byte for byte, and what the
// one process adds (many files at once, voices beside a piece, a pipe, a
// stop) as a user meets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rules/names.h"
#include "tests/support/midi_bytes.h"
#include "tests/support/readme.h"
#include "tests/support/run_dir.h"
#include "tests/support/seed.h"
#include "tests/support/wav_file.h"

namespace {

namespace fs = std::filesystem;

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::midi_file;
using testing_support::RunDir;
using testing_support::Track;

const std::string player = ORVEK_PROGRAM_DIR "/orvek-play";

// The piece that a run directory of the set `word`, laid out as a user lays
// it out with --midi, makes of `midi`; and what its run said.
struct Piece {
  std::string wav;
  std::string said;
};

Piece through_the_pipeline(const std::string& word, const std::string& midi) {
  RunDir dir;
  dir.write("piece.mid", midi);
  const std::string driver(rules::set_named(word)->driver().view());
  auto result = dir.run_line(ORVEK_SOURCE_DIR "/scripts/lay-out --programs " ORVEK_PROGRAM_DIR " --midi piece.mid " +
                             word + " run >/dev/null && cd run && ./" + driver);
  EXPECT_EQ(result.status, 0) << result.errors;
  return {testing_support::read_file(dir.path_of("run/orvek.wav")), result.errors};
}

Piece in_one_process(const std::string& word, const std::string& midi) {
  RunDir dir;
  dir.write("piece.mid", midi);
  auto result = dir.run_line(player + " --set " + word + " piece.mid -o one.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"one.wav", "piece.mid"})) << "nothing is written but the piece";
  return {dir.read("one.wav"), result.errors};
}

// A random piece of `notes` notes on every channel, drums among them, with
// program changes, volume, expression, the pedal, bends and bend ranges.
std::string random_piece(std::mt19937& random, int notes) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  Track track;
  track.tempo(0, static_cast<std::uint32_t>(pick(300000, 900000)));
  std::vector<std::pair<int, int>> held;  // channel, pitch
  for (int made = 0; made < notes || !held.empty();) {
    const auto delta = static_cast<std::uint32_t>(pick(0, 3) == 0 ? 0 : pick(1, 200));
    const int what = pick(0, 19);
    const int channel = pick(0, 15);
    if (made < notes && (what < 8 || held.empty())) {
      const int pitch = channel == 9 ? pick(30, 90) : pick(21, 127);
      track.on(delta, channel, pitch, pick(1, 127));
      held.emplace_back(channel, pitch);
      ++made;
    } else if (what < 14 || made >= notes) {
      const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(held.size()) - 1));
      track.off(delta, held[at].first, held[at].second);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (what == 14) {
      track.program(delta, channel, pick(0, 127));
    } else if (what == 15) {
      track.control(delta, channel, pick(0, 1) ? 7 : 11, pick(0, 127));
    } else if (what == 16) {
      track.pedal(delta, channel, pick(0, 1) == 0);
    } else if (what == 17) {
      track.bend_range(delta, channel, pick(0, 12));
    } else {
      track.bend(delta, channel, pick(-8192, 8191));
    }
  }
  return midi_file(0, pick(0, 1) ? 96 : 480, {track});
}

// A swell and a fade on strings over a bend on a flute, and a chord that
// three voices cannot hold.
std::string bends_and_fades() {
  Track track;
  track.program(0, 0, 48).program(0, 1, 73).control(0, 0, 7, 10);
  track.on(0, 0, 48).on(0, 0, 55).on(0, 0, 60).on(0, 0, 64).on(0, 1, 76);
  for (int step = 1; step <= 12; ++step) track.control(40, 0, 7, 10 * step).bend(0, 1, -680 * step);
  for (int step = 12; step >= 0; --step) track.control(40, 0, 11, 10 * step);
  track.off(0, 0, 48).off(0, 0, 55).off(0, 0, 60).off(0, 0, 64).off(0, 1, 76);
  return midi_file(0, 96, {track});
}

TEST(Play, MakesThePipelinesPieceByteForByte) {
  struct Case {
    std::string name;
    std::string midi;
    std::vector<std::string> sets;
  };
  std::vector<Case> cases = {
      {"the example", testing_support::read_file(ORVEK_SOURCE_DIR "/docs/example.mid"),
       {"1", "3", "10", "e10", "16", "256"}},
      {"bends and fades", bends_and_fades(), {"1", "3", "e10"}},
      {"only notes too high to draw", midi_file(0, 96, {Track().on(0, 0, 126).off(96, 0, 126)}), {"1", "3"}},
  };
  const unsigned seed = testing_support::test_seed();
  std::mt19937 random(seed);
  for (int i = 0; i < 3; ++i) cases.push_back({"random piece " + std::to_string(i), random_piece(random, 60), {"1", "3", "16"}});
  for (const Case& c : cases) {
    for (const std::string& word : c.sets) {
      SCOPED_TRACE(c.name + ", set " + word + ", seed " + std::to_string(seed));
      const Piece pipeline = through_the_pipeline(word, c.midi);
      const Piece one = in_one_process(word, c.midi);
      ASSERT_GT(pipeline.wav.size(), 44u);
      EXPECT_TRUE(one.wav == pipeline.wav) << "the pieces differ";
      // The same facts in the user's terms: a warning of notes left out
      // comes from both or from neither.
      EXPECT_EQ(pipeline.said.find("left out") != std::string::npos || pipeline.said.find("cut short") != std::string::npos,
                one.said.find("left out") != std::string::npos || one.said.find("cut short") != std::string::npos)
          << pipeline.said << "\n" << one.said;
    }
  }
}

// What a run says, line by line and sorted, in the terms orvek play uses:
// each voice file and generator by the file the user named, each program
// as orvek.
std::vector<std::string> said_as_play(std::string said, const rules::Set& set, const std::vector<std::string>& files) {
  for (int k = set.voice_count; k >= 1; --k) {
    for (const std::string& name : {std::string(set.voice_file(k).view()), std::string(set.voice_generator(k).view())}) {
      for (auto at = said.find(name); at != std::string::npos; at = said.find(name, at)) {
        said.replace(at, name.size(), files[static_cast<std::size_t>(k - 1)]);
      }
    }
  }
  // A voice beyond the range is one of the piece's voices, not a set's.
  for (auto at = said.find("the set's"); at != std::string::npos; at = said.find("the set's", at)) {
    said.replace(at, 9, "the piece's");
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < said.size();) {
    std::size_t end = said.find('\n', start);
    std::string line = said.substr(start, end - start);
    lines.push_back("orvek" + line.substr(line.find(':')));
    start = end == std::string::npos ? said.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A random voice file: amplitudes near the zero line and beyond the range of
// a sample, counts of 0, 1 and a few, and long ones drawn a part at a time.
std::string random_voice(std::mt19937& random) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::string text;
  if (pick(0, 3) != 0) text += "32768 1\n";
  const int pairs = pick(0, 40);
  for (int i = 0; i < pairs; ++i) {
    const int amp = pick(0, 30) == 0 ? pick(-5000, 70000) : pick(20000, 45000);
    const int kind = pick(0, 9);
    const int n = kind == 0 ? pick(-2, 1) : kind == 1 ? pick(4097, 30000) : kind == 2 ? amp % 7 : pick(2, 600);
    text += std::to_string(amp) + " " + std::to_string(n) + "\n";
  }
  return text;
}

// Voice files played alone are the piece of a run directory whose
// generators leave those files: the same bytes, and the same facts said.
TEST(Play, PlaysVoiceFilesAsARunDirectoryOfThemDoes) {
  const unsigned seed = testing_support::test_seed();
  std::mt19937 random(seed);
  std::vector<std::vector<std::string>> cases = {
      // Voice 1 the shortest, a longer voice after it, and one that ends early.
      {"32768 1\n40000 10\n30000 4\n", "32768 1\n40000 100\n", "32768 1\n"},
      // Two loud voices that clip; a long transition of voice 2.
      {"32768 1\n60000 200\n60000 5000\n", "32768 1\n60000 9000\n"},
      // An empty voice 1, and a voice starting from 0.
      {"", "40000 2\n"},
  };
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> voices;
    for (int k = std::uniform_int_distribution<int>(1, 5)(random); k > 0; --k) voices.push_back(random_voice(random));
    cases.push_back(voices);
  }
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c) + ", seed " + std::to_string(seed));
    const auto& voices = cases[c];
    const rules::Set set{"", static_cast<int>(voices.size())};
    RunDir dir;
    std::vector<std::string> files;
    std::string with;
    fs::create_directory(dir.path_of("voices"));
    for (std::size_t k = 0; k < voices.size(); ++k) {
      files.push_back("voices/v" + std::to_string(k + 1) + ".kvl");
      dir.write(files.back(), voices[k]);
      with += " --with " + files.back();
    }
    auto pipeline = dir.run_line(ORVEK_SOURCE_DIR "/scripts/lay-out --programs " ORVEK_PROGRAM_DIR " " +
                                 std::string(set.word().view()) + " run >/dev/null");
    ASSERT_EQ(pipeline.status, 0) << pipeline.errors;
    for (int k = 1; k <= set.voice_count; ++k) {
      dir.write_script("run/" + std::string(set.voice_generator(k).view()),
                       "cp ../" + files[static_cast<std::size_t>(k - 1)] + " " + std::string(set.voice_file(k).view()));
    }
    pipeline = dir.run_line("cd run && ./" + std::string(set.driver().view()));
    auto one = dir.run_line(player + with + " -o one.wav");
    EXPECT_EQ(one.status, pipeline.status) << pipeline.errors << one.errors;
    EXPECT_TRUE(dir.read("one.wav") == dir.read("run/orvek.wav")) << "the pieces differ";
    EXPECT_EQ(said_as_play(one.errors, set, files), said_as_play(pipeline.errors, set, files));
  }
}

// A chord of C major for two seconds on an organ, which holds its level.
std::string organ_chord() {
  Track track;
  track.program(0, 0, 19).on(0, 0, 60).on(0, 0, 64).on(0, 0, 67);
  track.off(384, 0, 60).off(0, 0, 64).off(0, 0, 67);
  return midi_file(0, 96, {track});
}

// The largest distance of a piece's samples from silence.
int peak_of(const std::string& wav) {
  int peak = 0;
  for (int sample : testing_support::read_wav(wav).samples) peak = std::max(peak, std::abs(sample));
  return peak;
}

// A voice of ours beside a MIDI piece: the piece leaves it room, so that
// nothing clips, however loud the piece is alone; it lasts as the piece
// does, and a voice that ends before it is held and said, in seconds.
TEST(Play, AddsVoiceFilesBesideAPieceAndLeavesThemRoom) {
  RunDir dir;
  dir.write("chord.mid", organ_chord());
  // A bell at 0.4 of full scale: a swing of 13107 up and down, 100 times a
  // second for half a second (a half period of 220 samples).
  std::string bell = "32768 1\n";
  for (int i = 0; i < 50; ++i) bell += "45875 220\n19661 220\n";
  bell += "32768 220\n";
  dir.write("bell.kvl", bell);
  auto alone = dir.run_line(player + " chord.mid -o alone.wav");
  ASSERT_EQ(alone.status, 0) << alone.errors;
  auto with = dir.run_line(player + " chord.mid --with bell.kvl -o with.wav");
  ASSERT_EQ(with.status, 0) << with.errors;
  const auto piece = testing_support::read_wav(dir.read("with.wav"));
  EXPECT_EQ(piece.samples.size(), testing_support::read_wav(dir.read("alone.wav")).samples.size());
  // The piece alone reaches full scale; beside the bell, it leaves 13107.
  EXPECT_GE(peak_of(dir.read("alone.wav")), 31500);
  EXPECT_LE(peak_of(dir.read("with.wav")), 32767);
  EXPECT_EQ(with.errors.find("clipped"), std::string::npos) << with.errors;
  // 1 + 101 × 220 samples of the bell, against the piece's length. Its last
  // sample settles from 19661 on 32768 over 220 samples: 32768 - 6553.5 ×
  // e^(-110 / (0.1415186 × 220)) = 32768 - 191.4, truncated.
  const std::int64_t bell_samples = 1 + 101 * 220;
  const std::int64_t short_by = static_cast<std::int64_t>(piece.samples.size()) - bell_samples;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(short_by) / 44100);
  EXPECT_EQ(with.errors, "orvek: bell.kvl ends " + std::to_string(short_by) + " samples (" + seconds +
                             ") before voice 1 of chord.mid; its last sample, 32576, is held\n");
  // After the bell the piece plays at (32767 - 13107) / 32767 of its level
  // alone, beside the bell held 192 below the zero line; each of its three
  // voices is rounded on its own.
  const auto alone_samples = testing_support::read_wav(dir.read("alone.wav")).samples;
  for (std::size_t i = bell_samples; i < piece.samples.size(); ++i) {
    ASSERT_NEAR(piece.samples[i], alone_samples[i] * 19660.0 / 32767 - 192, 4) << "sample " << i;
  }
}

// The room left beside a piece is the sum of the added voices' widest
// swings: a voice whose first count is 2 climbs from 0, a swing of 32768,
// more than full scale, so the MIDI voices are silent and every sample after
// the climb is the voice's held level alone; and two voices, the wider
// first, leave room for both, so nothing clips.
TEST(Play, LeavesRoomForEveryAddedVoice) {
  RunDir dir;
  dir.write("chord.mid", organ_chord());
  dir.write("climb.kvl", "32768 2\n");
  auto climb = dir.run_line(player + " chord.mid --with climb.kvl -o climb.wav");
  ASSERT_EQ(climb.status, 0) << climb.errors;
  const auto samples = testing_support::read_wav(dir.read("climb.wav")).samples;
  ASSERT_GT(samples.size(), 1000u);
  EXPECT_EQ(std::count(samples.begin() + 2, samples.end(), samples[2]), static_cast<std::ptrdiff_t>(samples.size() - 2));

  // A bell of 13107 each way, then a voice 100 above the zero line.
  std::string bell = "32768 1\n";
  for (int i = 0; i < 50; ++i) bell += "45875 220\n19661 220\n";
  dir.write("bell.kvl", bell);
  dir.write("hum.kvl", "32768 1\n32868 100\n");
  auto both = dir.run_line(player + " chord.mid --with bell.kvl --with hum.kvl -o both.wav");
  ASSERT_EQ(both.status, 0) << both.errors;
  EXPECT_EQ(both.errors.find("clipped"), std::string::npos) << both.errors;
  // A set too small for the chord: the command that plays it all is the one
  // given, every voice file with it.
  auto small = dir.run_line(player + " --set 1 chord.mid --with bell.kvl --with hum.kvl -o small.wav");
  ASSERT_EQ(small.status, 0) << small.errors;
  EXPECT_THAT(small.errors, HasSubstr("a set of 3 holds them all (orvek play --set 3 --with bell.kvl --with hum.kvl chord.mid -o small.wav)\n")) << small.errors;
}

// The command a hint suggests is one to paste into sh: a name is quoted
// only where it holds a character the shell must have quoted to take it as
// itself; % is none.
TEST(Play, QuotesOnlyWhatTheShellWouldTakeApart) {
  struct Case {
    const char* name;
    const char* word;
  };
  const Case cases[] = {
      {"50%.mid", "50%.mid"},
      {"my song.mid", "'my song.mid'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write(c.name, organ_chord());
    auto small = dir.run_line(player + " --set 1 " + "'" + std::string(c.name) + "'" + " -o small.wav");
    ASSERT_EQ(small.status, 0) << small.errors;
    EXPECT_THAT(small.errors, HasSubstr("(orvek play --set 3 " + std::string(c.word) + " -o small.wav)\n"));
  }
}

// Voice files that clip together: the line names the one that swings
// widest at the loudest sum, each held at its level.
TEST(Play, NamesTheWidestOfTwoVoicesThatClip) {
  RunDir dir;
  dir.write("a.kvl", "32768 1\n50000 2000\n50000 100\n");
  dir.write("b.kvl", "32768 1\n60000 2000\n60000 100\n");
  auto result = dir.run_line(player + " --with a.kvl --with b.kvl -o ab.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_THAT(result.errors, HasSubstr(", where b.kvl swings widest, 27232 above the zero line\n"));
}

// A voice is checked against the most a WAV file holds before a sample is
// drawn: 44 bytes of header and 2 a sample must fit the file's 32-bit size,
// (4294967295 - 44) / 2 = 2147483625.5, so 2147483625 samples fit and one
// more does not. Voices of a few pairs with huge counts (a count below 2
// draws 1 sample) stand on each side of the line; the piece goes into a
// pipe that takes its 44 bytes of header and closes, so that a voice that
// fits is never drawn in full.
TEST(Play, RefusesAVoiceOfMoreSamplesThanAWavFileHoldsBeforeDrawing) {
  const std::string fits = "32768 0\n32768 1073741812\n32768 1073741812\n";  // 1 + 2 x 1073741812
  const std::string over = "32768 1\n32768 1073741812\n32768 1073741813\n";  // one sample more
  const std::string too_many =
      " holds more than 2147483625 samples, the most a WAV file holds; the samples after them are left out\n";
  struct Case {
    const char* name;
    const char* arguments;
    std::string huge;
    std::string said;     // "" when the voice fits
    bool header_of_huge;  // a piece that fits claims the huge voice's samples
  };
  const Case cases[] = {
      {"voice 1, fits", "--with huge.kvl", fits, "", true},
      {"voice 1, one more", "--with huge.kvl", over, "orvek: huge.kvl" + too_many, false},
      {"voice 2, one more", "--with short.kvl --with huge.kvl", over, "orvek: huge.kvl" + too_many, false},
      {"beside a piece, one more", "chord.mid --with short.kvl --with huge.kvl", over, "orvek: huge.kvl" + too_many,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("chord.mid", organ_chord());
    dir.write("short.kvl", "32768 1\n32768 9\n");
    dir.write("huge.kvl", c.huge);
    auto result =
        dir.run_line("(" + player + " " + c.arguments + " -o -; echo $? >status) | head -c 44 >head.wav");
    const auto head = testing_support::read_wav(dir.read("head.wav"));
    if (c.said.empty()) {
      EXPECT_EQ(result.errors.find("holds more than"), std::string::npos) << result.errors;
      // RIFF's size counts the 36 bytes of header after it, data's 2 a sample.
      ASSERT_TRUE(head.sizes.has_value());
      EXPECT_EQ(head.sizes->riff_chunk_size, 4294967286u);
      EXPECT_EQ(head.sizes->data_size, 4294967250u);
    } else {
      EXPECT_EQ(result.errors, c.said);
      EXPECT_EQ(dir.read("status"), "1\n");
      EXPECT_EQ(dir.read("head.wav"), "") << "nothing is written";
    }
  }
  // Voice 2 that fits exactly beside a voice 1 of 10 samples: the piece is
  // voice 1's, and what voice 2 holds after it is said, 2147483625 - 10.
  RunDir dir;
  dir.write("short.kvl", "32768 1\n32768 9\n");
  dir.write("huge.kvl", fits);
  auto result = dir.run_line(player + " --with short.kvl --with huge.kvl -o two.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors,
            "orvek: huge.kvl goes on 2147483615 samples (48695.77 s) after short.kvl ends; they are left out\n");
  EXPECT_EQ(testing_support::read_wav(dir.read("two.wav")).samples.size(), 10u);
}

// Many MIDI files at once: each its NAME.wav in the folder -d names, the
// same bytes whether played one at a time or four at once; one that cannot
// be played is one line, the others are made, and the status is 1.
TEST(Play, PlaysManyFilesAtOnce) {
  RunDir dir;
  fs::create_directories(dir.path_of("songs/more"));
  fs::create_directory(dir.path_of("out"));
  fs::create_directory(dir.path_of("one"));
  std::mt19937 random(testing_support::test_seed());
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("songs/s" + std::to_string(i) + ".mid");
    dir.write(names.back(), random_piece(random, 20));
  }
  dir.write("songs/more/broken.mid", "MThd\0\0\0\6");
  std::string all;
  for (const auto& name : names) all += " " + name;
  // The folder -d names is made where it is not there yet.
  fs::remove(dir.path_of("out"));
  auto result = dir.run_line(player + " --jobs 4 -d out" + all + " songs/more/broken.mid");
  EXPECT_EQ(result.status, 1);
  // Its one line, among the warnings of the others (notes too high to draw).
  EXPECT_THAT(result.errors, HasSubstr("orvek: songs/more/broken.mid is cut short: its header chunk is incomplete\n"));
  EXPECT_EQ(result.errors.find("broken.mid"), result.errors.rfind("broken.mid")) << result.errors;
  // The long and short forms of the manual: -j for --jobs, --directory for -d.
  auto one_at_a_time = dir.run_line(player + " -j 1 --directory one" + all);
  EXPECT_EQ(one_at_a_time.status, 0) << one_at_a_time.errors;
  for (int i = 0; i < 6; ++i) {
    const std::string wav = "s" + std::to_string(i) + ".wav";
    SCOPED_TRACE(wav);
    EXPECT_GT(dir.read("out/" + wav).size(), 44u);
    EXPECT_TRUE(dir.read("out/" + wav) == dir.read("one/" + wav));
  }
  EXPECT_EQ(testing_support::read_file(dir.path_of("out")).size(), 0u);
  std::vector<std::string> made;
  for (auto& entry : fs::directory_iterator(dir.path_of("out"))) made.push_back(entry.path().filename());
  EXPECT_EQ(made.size(), 6u) << "nothing but the pieces is left";
}

// On a terminal a batch shows its progress: the pieces made of all, the
// minutes of music, the time left; the line is cleared at the end.
TEST(Play, ShowsItsProgressOnATerminalOnly) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  RunDir dir;
  dir.write("a.mid", organ_chord());
  dir.write("b.mid", organ_chord());
  auto result = dir.run_line("script -qec '" + player + " --jobs 2 a.mid b.mid' /dev/null");
  EXPECT_EQ(result.status, 0);
  // Two chords of 2 s and their releases: 0.07 minutes, said to the tenth.
  EXPECT_THAT(result.output, HasSubstr("orvek: 2 of 2 pieces, 0.1 minutes of music"));
  EXPECT_THAT(result.output, testing::EndsWith("\r\033[K"));
  result = dir.run_line(player + " --jobs 2 a.mid b.mid");
  EXPECT_EQ(result.errors, "");
}

// What a batch must not do is refused before anything is written.
TEST(Play, RefusesABatchBeforeWritingAnything) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {"a/song.mid b/song.mid",
       "orvek: a/song.mid and b/song.mid would both be written to song.wav; play them one at a time with -o, or "
       "into different folders with -d\n"},
      {"a/song.mid b/song.mid -o x.wav",
       "orvek: -o names the WAV file of one piece; with 2 MIDI files, -d DIR names the folder for their WAV files\n"},
      {"a/song.mid -d bell.kvl", "orvek: bell.kvl is no folder; -d names the folder for the WAV files\n"},
      {"a/song.mid -o nowhere/x.wav", "orvek: cannot write nowhere/x.wav: there is no folder nowhere\n"},
      {"a/song.mid --jobs 0", "orvek: --jobs needs how many pieces to play at once, 1 or more; see orvek --help\n"},
      {"a/song.mid b/song.mid --with bell.kvl",
       "orvek: --with adds voices to one MIDI file; play one at a time with --with\n"},
      {"a/song.mid out.wav", "orvek: out.wav is no MIDI file; to write the piece there, give it with -o: -o out.wav\n"},
      // With -o given, a WAV file among the MIDI files is not where the piece
      // was to go: it is a file that is no MIDI file.
      {"take.wav -o out.wav",
       "orvek: take.wav is no MIDI file: it does not open with MThd (abc2midi or lilypond make one of a score)\n"},
      {"a/song.mid -o song.mp3",
       "orvek: -o names the WAV file to write, and song.mp3 does not end in .wav; orvek writes WAV files only (a "
       "converter such as ffmpeg makes others of it)\n"},
      {"a/tune.mid", "orvek: there is no MIDI file a/tune.mid; did you mean a/tune.midi?\n"},
      {"a/other.mid", "orvek: there is no MIDI file a/other.mid\n"},
      // The capital ending of the old MIDI tools, too.
      {"a/loud.mid", "orvek: there is no MIDI file a/loud.mid; did you mean a/loud.MIDI?\n"},
      {"a/song.mid -o folder.wav", "orvek: folder.wav is a folder; -o names the WAV file to write\n"},
      {"a/song.mid --set 300", "orvek: no set '300'; choose [e]N, N from 1 to 256; see orvek --help\n"},
      // A lone dash is a file's name, as for most commands that take files,
      // and so is every word after --.
      {"-", "orvek: there is no MIDI file -\n"},
      {"-- -x.mid", "orvek: there is no MIDI file -x.mid\n"},
      // DEL is shown as ? as every other control character is.
      {"a/song.mid \"--x$(printf '\\177')\"", "orvek: play takes no option '--x?'; see orvek --help\n"},
      // A long word is shown by its first 40 characters.
      {"a/song.mid --abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
       "orvek: play takes no option '--abcdefghijklmnopqrstuvwxyzabcdefghijkl'; see orvek --help\n"},
      // An option without its value, at the end of the line.
      {"a/song.mid -o", "orvek: -o needs the WAV file to write, or - for the standard output; see orvek --help\n"},
      {"a/song.mid --directory",
       "orvek: --directory needs the folder to write the WAV files in; see orvek --help\n"},
      {"a/song.mid --set", "orvek: --set needs a set, [e]N; see orvek --help\n"},
      {"a/song.mid --with", "orvek: --with needs a voice file; see orvek --help\n"},
      {"a/song.mid -j 2x", "orvek: -j needs how many pieces to play at once, 1 or more; see orvek --help\n"},
      // Nothing to play: the usage line alone.
      {"", "orvek: usage: orvek play [--set SET] [-o FILE.wav | -o - | -d DIR] [--jobs N] [--with FILE.kvl]... "
           "[--verbose] FILE.mid...\n"},
      {"--set 3 --with bell.kvl",
       "orvek: --set chooses the set that plays a MIDI file; voice files alone play as they are\n"},
      {"/dev/null", "orvek: /dev/null is no regular file; name a MIDI file\n"},
      // The piece would overwrite one of the voices it is made of.
      {"--with tone.wav -o tone.wav", "orvek: tone.wav is the voice file tone.wav; name another WAV file with -o\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    fs::create_directory(dir.path_of("a"));
    fs::create_directory(dir.path_of("b"));
    fs::create_directory(dir.path_of("folder.wav"));
    dir.write("a/song.mid", organ_chord());
    dir.write("b/song.mid", organ_chord());
    dir.write("bell.kvl", "32768 1\n");
    dir.write("a/tune.midi", organ_chord());
    dir.write("a/loud.MIDI", organ_chord());
    dir.write("tone.wav", "32768 1\n");
    // The header of a WAV file of no samples: mono, 16-bit, 44,100 Hz.
    dir.write("take.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0"
                                      "\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0",
                                      44));
    const auto before = dir.list();
    auto result = dir.run_line(player + " " + c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, c.error);
    EXPECT_EQ(dir.list(), before);
  }
}

// The folder of a file right under the root is the root, which a user
// without root's privileges cannot write to, whatever the working
// directory allows.
TEST(Play, RefusesAFileInTheRootForAUserWhoCannotWriteThere) {
  RunDir dir;
  dir.add_program("orvek-play");
  dir.write("song.mid", organ_chord());
  auto result = dir.run_unprivileged("orvek-play song.mid -o /piece.wav");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, "orvek: cannot write /piece.wav: the folder / is not writable\n");
  EXPECT_FALSE(fs::exists("/piece.wav"));
}

// A piece is named after its file, less its last ending; a name that only
// opens with a dot has none. -o takes .wav in any case.
TEST(Play, NamesThePieceAfterItsFile) {
  struct Case {
    const char* arguments;
    const char* written;
  };
  const Case cases[] = {
      {".tune", ".tune.wav"},
      {"song.mid -o PIECE.WAV", "PIECE.WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    dir.write(".tune", organ_chord());
    dir.write("song.mid", organ_chord());
    auto result = dir.run_line(player + " " + c.arguments);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_GT(dir.read(c.written).size(), 44u);
  }
}

// In a batch, a file that is no MIDI file is one piece that fails, even the
// first: the others are made, and the status is 1.
TEST(Play, ABatchPlaysAroundAFileThatIsNoMidiFile) {
  RunDir dir;
  dir.write("notes.txt", "C D E F G\n");
  dir.write("good.mid", organ_chord());
  auto result = dir.run_line(player + " --jobs 2 -d out notes.txt good.mid");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "orvek: notes.txt is no MIDI file: it does not open with MThd (abc2midi or lilypond make one of a score)\n");
  EXPECT_GT(dir.read("out/good.wav").size(), 44u);
}

// A job of a batch that says two things says exactly those two lines.
TEST(Play, ABatchSaysEachLineOfAJobOnce) {
  RunDir dir;
  dir.write("high.mid", midi_file(0, 96, {Track().on(0, 0, 126).off(96, 0, 126)}) + "\r\n");
  dir.write("good.mid", organ_chord());
  auto result = dir.run_line(player + " --jobs 2 high.mid good.mid");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors,
            "orvek: high.mid has 2 bytes after its last track, which make no chunk; they are ignored\n"
            "orvek: high.mid: 1 note above 11025 Hz (keys 125 to 127), higher than a voice draws, left out\n");
}

// The set chosen for a file is the smallest that holds it: 256 notes at
// once fit the largest set, 257 fit none, and a file whose only notes are
// too high to draw needs no voice and plays silence through one, saying so.
// The piece takes the modes a new file takes (644 under the umask 022).
TEST(Play, ChoosesTheSmallestSetThatHoldsEveryNote) {
  auto chord_of = [](int notes) {
    Track track;
    for (int i = 0; i < notes; ++i) track.on(0, i % 16 == 9 ? 0 : i % 16, 20 + i % 100, 64);
    for (int i = 0; i < notes; ++i) track.off(i == 0 ? 96 : 0, i % 16 == 9 ? 0 : i % 16, 20 + i % 100);
    return midi_file(0, 96, {track});
  };
  Track high;
  high.on(0, 0, 126).off(96, 0, 126);
  struct Case {
    const char* name;
    std::string midi;
    const char* set;
    const char* warning;  // the start of the one line said, or ""
  };
  const Case cases[] = {
      {"256 at once", chord_of(256), "256", ""},
      {"257 at once", chord_of(257), "256", "orvek: many.mid: 1 note left out, the first at 0.00 s: 257 sound at once, "
                                            "and the set has 256 voices; no set holds them all, a set has at most 256\n"},
      {"only too high", midi_file(0, 96, {high}), "1",
       "orvek: many.mid: 1 note above 11025 Hz (keys 125 to 127), higher than a voice draws, left out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("many.mid", c.midi);
    auto result = dir.run_line("umask 022; " + player + " --verbose many.mid");
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, c.warning);
    EXPECT_THAT(result.output, testing::EndsWith("by the set " + std::string(c.set) + "\n"));
    EXPECT_EQ(fs::status(dir.path_of("many.wav")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
}

// MIDI files as they come: two bytes of a line end after the last track
// are said and left, and a RIFF MIDI file plays its MIDI file; both make the
// piece of the file itself.
TEST(Play, PlaysMidiFilesAsTheyCome) {
  RunDir dir;
  const std::string midi = organ_chord();
  // RIFF, its size, RMID, then the chunk "data" of the MIDI file, padded to
  // an even length; sizes little-endian.
  auto le = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string padded = midi + (midi.size() % 2 ? std::string(1, '\0') : "");
  dir.write("song.rmi", "RIFF" + le(static_cast<std::uint32_t>(4 + 8 + padded.size())) + "RMID" + "data" +
                            le(static_cast<std::uint32_t>(midi.size())) + padded);
  dir.write("song.mid", midi);
  dir.write("sent.mid", midi + "\r\n");
  ASSERT_EQ(dir.run_line(player + " song.mid").status, 0);
  auto result = dir.run_line(player + " song.rmi -o riff.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(dir.read("riff.wav") == dir.read("song.wav"));
  result = dir.run_line(player + " sent.mid");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "orvek: sent.mid has 2 bytes after its last track, which make no chunk; they are ignored\n");
  EXPECT_TRUE(dir.read("sent.wav") == dir.read("song.wav"));
}

// Nothing goes through TMPDIR: a file system of 1 MB there plays a piece
// of 8 MB (mounting one needs root).
TEST(Play, NeedsNoRoomInTmpdir) {
  RunDir dir;
  fs::create_directory(dir.path_of("tiny"));
  if (dir.run_line("mount -t tmpfs -o size=1m tmpfs tiny 2>/dev/null").status != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (it needs root)";
  }
  Track track;
  for (int beat = 0; beat < 200; ++beat) track.on(0, 0, 60).on(0, 0, 67).off(96, 0, 60).off(0, 0, 67);
  dir.write("long.mid", midi_file(0, 96, {track}));
  auto result = dir.run_line("TMPDIR=\"$PWD/tiny\" " + player + " long.mid -o long.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_GT(dir.read("long.wav").size(), 8'000'000u);
  EXPECT_TRUE(fs::is_empty(dir.path_of("tiny")));
  dir.run_line("umount tiny");
}

// --verbose says how long a piece plays to the tenth of a second below:
// a voice file of `32768 1` and `32768 N` plays 1 + N samples, and 44,100
// of them are a second.
TEST(Play, SaysHowLongAPiecePlaysToTheTenthBelow) {
  struct Case {
    const char* count;
    const char* line;
  };
  const Case cases[] = {
      // 86,436 samples are 1.96 s.
      {"86435", "orvek: out.wav plays 1.9 s\n"},
      // 44,099 samples are a sample short of a second.
      {"44098", "orvek: out.wav plays 0.9 s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    RunDir dir;
    dir.write("v.kvl", "32768 1\n32768 " + std::string(c.count) + "\n");
    auto result = dir.run_line(player + " --verbose --with v.kvl -o out.wav");
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, c.line);
  }
}

// -o - writes the piece to a pipe as it is made, the same bytes as the
// file; a terminal is refused.
TEST(Play, WritesToAPipeButNotToATerminal) {
  RunDir dir;
  dir.write("chord.mid", organ_chord());
  ASSERT_EQ(dir.run_line(player + " chord.mid --output file.wav").status, 0);
  auto piped = dir.run_line(player + " chord.mid -o - | cat > piped.wav");
  EXPECT_EQ(piped.status, 0) << piped.errors;
  EXPECT_TRUE(dir.read("piped.wav") == dir.read("file.wav"));
  // --verbose says nothing into the pipe: the standard output is the WAV's.
  piped = dir.run_line(player + " --verbose chord.mid -o - | cat > verbose.wav");
  EXPECT_EQ(piped.status, 0) << piped.errors;
  EXPECT_TRUE(dir.read("verbose.wav") == dir.read("file.wav"));
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  auto terminal = dir.run_line("script -qec '" + player + " chord.mid -o -' /dev/null");
  EXPECT_EQ(terminal.status, 2);
  EXPECT_THAT(terminal.output, HasSubstr("orvek: the standard output is a terminal; -o - writes the WAV there for a "
                                         "pipe, as in orvek play chord.mid -o - | aplay"));
}

// Two minutes of 64 organ pipes at once: a second or so of drawing for a
// WAV file of 10 MB, so that a signal surely comes while it plays.
std::string organ_pipes() {
  Track track;
  track.program(0, 0, 19);
  for (int pitch = 36; pitch < 100; ++pitch) track.on(0, 0, pitch);
  for (int pitch = 36; pitch < 100; ++pitch) track.off(pitch == 36 ? 23040 : 0, 0, pitch);
  return midi_file(0, 96, {track});
}

// --jobs N plays N pieces at once, never more: the workers of a batch of
// four long pieces, counted while they play.
TEST(Play, ABatchPlaysAsManyAtOnceAsItIsTold) {
  RunDir dir;
  // Sixty-four organ pipes held for 10 s: long enough to be seen together.
  Track pipes;
  pipes.program(0, 0, 19);
  for (int pitch = 36; pitch < 100; ++pitch) pipes.on(0, 0, pitch);
  for (int pitch = 36; pitch < 100; ++pitch) pipes.off(pitch == 36 ? 1920 : 0, 0, pitch);
  for (const char* name : {"a.mid", "b.mid", "c.mid", "d.mid"}) dir.write(name, midi_file(0, 96, {pipes}));
  auto result = dir.run_line("true; " + player + " --jobs 2 a.mid b.mid c.mid d.mid & play=$!; most=0; "
                             "while kill -0 $play 2>/dev/null; do "
                             "n=$(wc -w < /proc/$play/task/$play/children 2>/dev/null) || n=0; "
                             "[ \"${n:-0}\" -gt $most ] && most=$n; done; wait $play; echo $? $most");
  EXPECT_EQ(result.output, "0 2\n") << result.errors;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) EXPECT_GT(dir.read(name).size(), 44u) << name;
}

// A batch stopped by a signal stops every piece at once, says in one line
// how many it made, and leaves no temporary file.
TEST(Play, AStoppedBatchSaysWhatItMade) {
  RunDir dir;
  dir.write("a.mid", organ_pipes());
  dir.write("b.mid", organ_pipes());
  auto result = dir.run_line("true; " + player + " --jobs 2 a.mid b.mid & play=$!; "
                             "for i in $(seq 3000); do [ -e a.wav.part ] && break; sleep 0.001; done; "
                             "kill -TERM $play; wait $play");
  EXPECT_EQ(result.status, 143);
  // It ends by the signal: the shell that waits for it says so after it.
  EXPECT_EQ(result.errors,
            "orvek: stopped by SIGTERM; 0 of 2 pieces were made; the others are left as they were\nTerminated\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.mid", "b.mid"}));
}

// A play killed outright leaves no process behind, and at most its
// temporary file beside the output, which the next play removes.
TEST(Play, AKilledPlayLeavesNoProcessBehind) {
  RunDir dir;
  dir.write("a.mid", organ_pipes());
  dir.write("b.mid", organ_pipes());
  auto result = dir.run_line("true; " + player + " --jobs 2 a.mid b.mid & play=$!; "
                             "for i in $(seq 3000); do [ -e a.wav.part ] && break; sleep 0.001; done; "
                             // A moment for the kernel to end them, far less than their work would take.
                             "kill -KILL $play; wait $play; sleep 0.3; "
                             "for p in /proc/[0-9]*; do [ \"$(readlink $p/exe)\" = '" + player + "' ] && "
                             "[ \"$(readlink $p/cwd)\" = \"$PWD\" ] && echo \" $p\"; done; "
                             "echo left");
  EXPECT_EQ(result.output, "left\n");
  result = dir.run_line(player + " a.mid");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_FALSE(dir.exists("a.wav.part"));
}

// The README's recipe: a bell written with voice.py beside the example.
TEST(Play, PlaysTheReadmesBellBesideTheExample) {
  RunDir dir;
  dir.write("bell.py", testing_support::readme_example("<!-- example bell.py -->"));
  fs::copy_file(ORVEK_SOURCE_DIR "/generators/voice.py", dir.path_of("voice.py"));
  fs::create_directory(dir.path_of("docs"));
  fs::copy_file(ORVEK_SOURCE_DIR "/docs/example.mid", dir.path_of("docs/example.mid"));
  ASSERT_EQ(dir.run_line("python3 bell.py").status, 0);
  auto result = dir.run_line(player + " docs/example.mid --with bell.kvl -o with-bell.wav");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "orvek: bell.kvl ends 14485 samples (0.33 s) before voice 1 of docs/example.mid; its last "
                           "sample, 32768, is held\n");
  ASSERT_EQ(dir.run_line(player + " docs/example.mid -o alone.wav").status, 0);
  EXPECT_EQ(dir.read("with-bell.wav").size(), dir.read("alone.wav").size());
}

// The README's corpus on one machine, through GNU parallel: the same pieces
// as the player makes them itself.
TEST(Play, PlaysACorpusThroughGnuParallel) {
  if (std::system("command -v parallel >/dev/null") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  RunDir dir;
  fs::create_directory(dir.path_of("corpus"));
  fs::create_directory(dir.path_of("wavs"));
  fs::create_directory(dir.path_of("direct"));
  std::mt19937 random(testing_support::test_seed());
  for (int i = 0; i < 8; ++i) dir.write("corpus/c" + std::to_string(i) + ".mid", random_piece(random, 10));
  fs::create_directory(dir.path_of("bin"));
  dir.write_script("bin/orvek", "[ \"$1\" = play ] && shift; exec '" + player + "' \"$@\"");
  auto result = dir.run_line("PATH=\"$PWD/bin:$PATH\" parallel --will-cite --jobs 4 orvek play -d wavs --jobs 1 ::: corpus/*.mid");
  EXPECT_EQ(result.status, 0) << result.errors;
  ASSERT_EQ(dir.run_line(player + " -d direct corpus/*.mid").status, 0);
  for (int i = 0; i < 8; ++i) {
    const std::string wav = "c" + std::to_string(i) + ".wav";
    SCOPED_TRACE(wav);
    EXPECT_GT(dir.read("wavs/" + wav).size(), 44u);
    EXPECT_TRUE(dir.read("wavs/" + wav) == dir.read("direct/" + wav));
  }
}

}  // namespace
