// The orvek command as a user meets it: installed into a prefix of its own
// (cmake --install), run from there in a fresh directory with a stand-in
// xdg-open first on PATH, with no source tree in sight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rules/wav_header.h"
#include "tests/support/midi_bytes.h"
#include "tests/support/readme.h"
#include "tests/support/run_dir.h"
#include "tests/support/wav_file.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::midi_file;
using testing_support::read_file;
using testing_support::read_wav;
using testing_support::RunDir;
using testing_support::Track;

// One installed copy for every test here: installing takes longer than most
// of the tests.
class Command : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new RunDir;
    const std::string line =
        "cmake --install '" ORVEK_BINARY_DIR "' --prefix '" + prefix_->path_of("prefix") + "' >/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  static std::string prefix() { return prefix_->path_of("prefix"); }

  // Runs `arguments` as `orvek ...` in the working directory of `dir`, with
  // the installed bin/ on PATH after the stand-in opener and temporary files
  // in the directory's own tmp/, as a user's shell would.
  static testing_support::RunResult orvek(const RunDir& dir, const std::string& arguments) {
    fs::create_directories(dir.path_of("tmp"));
    const std::string stand_in = fs::path(dir.opener_path()).parent_path();
    return dir.run_line("export PATH='" + stand_in + "':'" + prefix() + "/bin':\"$PATH\" TMPDIR='" +
                        dir.path_of("tmp") + "' && orvek " + arguments);
  }

 private:
  static RunDir* prefix_;
};
RunDir* Command::prefix_ = nullptr;

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Command, AnswersHelpVersionAndRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* arguments;
    int status;
    const char* output_start;  // "" for nothing on stdout
  };
  const Case cases[] = {
      {"--help", 0, "usage: orvek "},
      {"-h", 0, "usage: orvek "},
      {"play --help", 0, "usage: orvek "},
      {"lay-out -h", 0, "usage: orvek "},
      {"picture -h", 0, "usage: orvek "},
      {"sets -h", 0, "usage: orvek "},
      {"--version", 0, "orvek (orvek) " ORVEK_VERSION "\n"},
      {"--bogus", 2, ""},
      {"-x", 2, ""},
      {"", 2, ""},
      {"frobnicate", 2, ""},
      {"play --bogus piece.mid", 2, ""},
      {"play", 2, ""},
      {"play piece.mid piece.mid", 2, ""},
      {"play -o tmp piece.mid", 2, ""},
      {"lay-out --bogus e3 tunes", 2, ""},
      {"lay-out e3", 2, ""},
      {"lay-out e3 tunes more", 2, ""},
      {"lay-out e3 tunes --bogus", 2, ""},
      {"lay-out --midi absent.mid e3 tunes", 2, ""},
      {"sets more", 2, ""},
      {"picture", 2, ""},
      {"picture a.wav b.png extra", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    dir.write("piece.mid", "MThd");
    fs::create_directories(dir.path_of("tmp"));
    auto before = dir.list();
    auto result = orvek(dir, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_THAT(result.output, StartsWith(c.output_start));
    if (c.status == 0) {
      EXPECT_EQ(result.errors, "");
    } else {
      EXPECT_EQ(result.output, "");
      EXPECT_THAT(result.errors, StartsWith("orvek: "));
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }
    EXPECT_EQ(dir.list(), before);
    EXPECT_EQ(names_in(dir.path_of("tmp")), std::vector<std::string>{});
  }
  // The help names every command.
  RunDir dir;
  auto help = orvek(dir, "--help").output;
  for (const char* command : {"orvek play ", "orvek lay-out ", "orvek picture ", "orvek sets", "man orvek"}) {
    EXPECT_THAT(help, HasSubstr(command));
  }
  // Where man does not find the page by name, its path for man -l.
  EXPECT_THAT(help, HasSubstr("man -l " + fs::canonical(prefix() + "/share/man/man1/orvek.1").string() + "\n"));
  // Without man, the same page as plain text, installed beside the others.
  const std::string text = prefix() + "/share/doc/orvek/orvek.txt";
  ASSERT_TRUE(fs::exists(text));
  EXPECT_THAT(help, HasSubstr("without man, the same as plain text: more " + fs::canonical(text).string() + "\n"));
  EXPECT_EQ(fs::file_size(text), fs::file_size(ORVEK_SOURCE_DIR "/docs/orvek.txt"));
}

// A slip in a command's name, or an option said as a word, is answered with
// what it most likely meant: a command at most two edits away.
TEST_F(Command, SaysWhichCommandASlipMeant) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {"paly tune.mid", "orvek: no command 'paly'; did you mean orvek play? see orvek --help\n"},
      {"layout e3 tunes", "orvek: no command 'layout'; did you mean orvek lay-out? see orvek --help\n"},
      {"lay_ou e3 tunes", "orvek: no command 'lay_ou'; did you mean orvek lay-out? see orvek --help\n"},
      {"Picture a.wav", "orvek: no command 'Picture'; did you mean orvek picture? see orvek --help\n"},
      {"set", "orvek: no command 'set'; did you mean orvek sets? see orvek --help\n"},
      // Two letters side by side swapped, twice: two edits.
      {"lpya", "orvek: no command 'lpya'; did you mean orvek play? see orvek --help\n"},
      // A word with a control character is shown with a ? for it, and no guess.
      {R"x("$(printf 'pla\001')")x", "orvek: no command 'pla?'; see orvek --help\n"},
      {"help", "orvek: no command 'help'; did you mean orvek --help? see orvek --help\n"},
      {"version", "orvek: no command 'version'; did you mean orvek --version? see orvek --help\n"},
      // Three edits from any command.
      {"pxyzy", "orvek: no command 'pxyzy'; see orvek --help\n"},
      {"frobnicate", "orvek: no command 'frobnicate'; see orvek --help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    auto result = orvek(dir, c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, c.error);
  }
}

// The README's table of sets and their drivers.
TEST_F(Command, ListsTheSets) {
  RunDir dir;
  auto result = orvek(dir, "sets");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output,
            "The sets with pieces of their own, and their drivers:\n"
            "  10   zent10gimra\n"
            "  3    zent3gimra\n"
            "  e10  ezent10gimra\n"
            "  e1   ezent1gimra\n"
            "Any other set [e]N, N from 1 to 256, is laid out on request: orvek lay-out SET DIR.\n");
}

// A set that is not built, laid out from the installed copy with the kits
// beside it, plays with generators of the user's own.
TEST_F(Command, LaysOutASetThatThenRuns) {
  RunDir dir;
  auto result = orvek(dir, "lay-out e3 tunes");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_THAT(result.output, HasSubstr("orvek: run the set with: (cd tunes && ./ezent3gimra)\n"));
  EXPECT_EQ(names_in(dir.path_of("tunes")),
            (std::vector<std::string>{"eforlenZent1de3", "eforlenZent2de3", "eforlenZent3de3", "etolvarZent3",
                                      "evostrel3", "ezent3gimra", "voice.h", "voice.py"}));
  EXPECT_EQ(read_file(dir.path_of("tunes/voice.h")), read_file(ORVEK_SOURCE_DIR "/generators/voice.h"));
  EXPECT_EQ(read_file(dir.path_of("tunes/voice.py")), read_file(ORVEK_SOURCE_DIR "/generators/voice.py"));
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "ezent" + std::to_string(k) + "de3";
    dir.write("tunes/" + name, "#!/bin/sh\nprintf '32768 1\\n3" + std::to_string(k) + "000 99\\n' > " + name + ".kvl\n",
              true);
  }
  result = dir.run_line("cd tunes && ./ezent3gimra");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(read_wav(read_file(dir.path_of("tunes/orvek.wav"))).samples.size(), 100u);
}

// The command it prints runs as it is pasted, whatever the folder's name;
// a folder that cannot be made is said in one line of the command's own.
TEST_F(Command, SaysTheRunCommandAsItRunsAndWhyNoFolderCanBeMade) {
  RunDir dir;
  auto result = orvek(dir, "lay-out e1 'my tunes'");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_THAT(result.output, HasSubstr("orvek: run the set with: (cd my\\ tunes && ./ezent1gimra)\n"));
  dir.write("a-file", "");
  result = orvek(dir, "lay-out e1 a-file/tunes");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "orvek: cannot make the folder a-file/tunes: Not a directory\n");
}

// The README's Python generator, in a run directory laid out from the
// installed copy, finds voice.py and plays: as long as the C++ one, seven
// notes of a quarter second and one of a second.
TEST_F(Command, TheReadmesPythonGeneratorPlaysInALaidOutDirectory) {
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  RunDir dir;
  ASSERT_EQ(orvek(dir, "lay-out e1 tunes").status, 0);
  const std::string script = testing_support::readme_example("<!-- example ezent1de1.py -->");
  ASSERT_THAT(script, StartsWith("#!/usr/bin/env python3\n"));
  dir.write("tunes/ezent1de1", script, true);
  auto result = dir.run_line("cd tunes && ./ezent1gimra");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(read_wav(read_file(dir.path_of("tunes/orvek.wav"))).samples.size(), 1u + 7 * 11025 + 44100);
}

// A WAV file whose header claims exactly the samples behind it.
void expect_whole_wav(const std::string& bytes) {
  auto wav = read_wav(bytes);
  ASSERT_TRUE(wav.sizes.has_value());
  EXPECT_EQ(wav.sizes->data_size, bytes.size() - 44);
  EXPECT_EQ(wav.sizes->riff_chunk_size, bytes.size() - 8);
}

// Three notes struck together for two beats, a fourth struck a beat later
// for two beats, a fifth a beat after the three end, their piano's release
// of 0.3 s over, as the fourth ends: four sound at once, at most.
std::string four_at_once() {
  Track track;
  track.tempo(0, 500000);
  track.on(0, 0, 60).on(0, 0, 64).on(0, 0, 67);
  track.on(480, 0, 72);
  track.off(480, 0, 60).off(0, 0, 64).off(0, 0, 67);
  track.off(480, 0, 72).on(0, 0, 55).off(480, 0, 55);
  return midi_file(0, 480, {track});
}

// With --midi, the installed copy puts its own MIDI voice generator beside
// the set's programs, and the directory plays the MIDI file.
TEST_F(Command, LaysOutAMidiFileThatThenPlays) {
  RunDir dir;
  dir.write("tune.mid", four_at_once());
  auto result = orvek(dir, "lay-out --midi tune.mid 6 tunes");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_THAT(result.output, HasSubstr("orvek: run the set with: (cd tunes && ./zent6gimra)\n"));
  EXPECT_TRUE(read_file(dir.path_of("tunes/piece.mid")) == four_at_once());
  EXPECT_TRUE(read_file(dir.path_of("tunes/midi-voice")) == read_file(ORVEK_GENERATOR_DIR "/midi-voice"));
  result = dir.run_line("cd tunes && ./zent6gimra");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  // The last note lets go at 2 s.
  const std::string piece = read_file(dir.path_of("tunes/orvek.wav"));
  expect_whole_wav(piece);
  EXPECT_GT(read_wav(piece).samples.size(), 2u * 44100);
}

TEST_F(Command, PlaysAMidiFileWithTheSmallestSetThatHoldsEveryNote) {
  RunDir dir;
  dir.write("four.mid", four_at_once());
  auto result = orvek(dir, "play four.mid -o out.wav --verbose");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  // The last note lets go at 2 s and the piano's release of 0.3 s
  // follows: 2.3 s, said to the tenth below.
  EXPECT_EQ(result.output, "orvek: out.wav plays 2.3 s: four.mid by the set 4\n");
  expect_whole_wav(dir.read("out.wav"));
  // With one voice fewer, the fourth note takes an inner note's voice (the
  // highest and the lowest keep theirs), and voice 1 says so.
  result = orvek(dir, "play --set 3 four.mid -o three.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "") << "success says nothing but the warnings";
  // In the user's terms: the file they named, and a hint that runs as
  // printed, with their -o.
  EXPECT_EQ(result.errors,
            "orvek: four.mid: 1 note cut short, the first at 0.50 s: 4 sound at once, and the set has 3 voices; "
            "a set of 4 holds them all (orvek play --set 4 four.mid -o three.wav)\n");
  // The largest set, whose names fill pages, holds every note as the
  // smallest does: the same piece.
  result = orvek(dir, "play --set e256 four.mid -o all.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(dir.read("all.wav") == dir.read("out.wav"));
  // Nothing but the WAV files is left, in the directory or in TMPDIR, and
  // nothing was opened.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"all.wav", "four.mid", "out.wav", "three.wav", "tmp"}));
  EXPECT_EQ(names_in(dir.path_of("tmp")), std::vector<std::string>{});
  EXPECT_TRUE(dir.opener_calls().empty());
}

// With no -o, the piece is the MIDI file's name with .wav, in the working
// directory, only its last extension replaced.
TEST_F(Command, NamesThePieceAfterTheMidiFile) {
  RunDir dir;
  fs::create_directory(dir.path_of("songs"));
  dir.write("songs/a.b.mid", four_at_once());
  auto result = orvek(dir, "play songs/a.b.mid");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.b.wav", "songs", "tmp"}));
  expect_whole_wav(dir.read("a.b.wav"));
}

// The README's example, 12.7 s, onto a file that is there already: the file
// is replaced whole, and a link to the old one keeps the old one.
TEST_F(Command, PlaysTheExampleOverAFileThatIsThere) {
  RunDir dir;
  dir.write("out.wav", std::string(3'000'000, 'x'));
  fs::create_hard_link(dir.path_of("out.wav"), dir.path_of("old.wav"));
  auto result = orvek(dir, "play -v '" ORVEK_SOURCE_DIR "/docs/example.mid' -o out.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  const std::string bytes = dir.read("out.wav");
  expect_whole_wav(bytes);
  EXPECT_NEAR((bytes.size() - 44) / 2 / 44100.0, 12.7, 0.05);
  EXPECT_EQ(dir.read("old.wav"), std::string(3'000'000, 'x'));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"old.wav", "out.wav", "tmp"}));
  EXPECT_TRUE(dir.opener_calls().empty());
  // The set it chose holds every note, and one voice fewer does not.
  const std::string lead = "by the set ";
  const auto at = result.output.find(lead);
  ASSERT_NE(at, std::string::npos) << result.output;
  const int chosen = std::stoi(result.output.substr(at + lead.size()));
  result = orvek(dir, "play --set " + std::to_string(chosen - 1) + " '" ORVEK_SOURCE_DIR "/docs/example.mid' -o less.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_THAT(result.errors, StartsWith("orvek: " ORVEK_SOURCE_DIR "/docs/example.mid: "));
  EXPECT_THAT(result.errors, HasSubstr(std::to_string(chosen) + " sound at once"));
}

// A long piece: a chord every half second for `minutes`.
std::string long_piece(int minutes) {
  Track track;
  track.tempo(0, 500000);
  for (int beat = 0; beat < minutes * 120; ++beat) {
    track.on(0, 0, 60).on(0, 0, 64).on(0, 0, 67);
    track.off(480, 0, 60).off(0, 0, 64).off(0, 0, 67);
  }
  return midi_file(0, 480, {track});
}

// A play stopped by a signal to the command stops at once, says so in one
// line of its own, and leaves the -o file as it was, with no temporary file
// beside it. The signal comes once the piece is being written.
TEST_F(Command, AStoppedPlayLeavesTheOutputAsItWas) {
  RunDir dir;
  dir.write("long.mid", long_piece(30));
  dir.write("out.wav", "the last piece");
  auto result = dir.run_line("export PATH='" + prefix() + "/bin':\"$PATH\"; orvek play long.mid -o out.wav & play=$!; "
                             "for i in $(seq 3000); do [ -e out.wav.part ] && break; sleep 0.001; done; "
                             "kill -TERM $play; wait $play");
  EXPECT_EQ(result.status, 143);
  EXPECT_THAT(result.errors, StartsWith("orvek: stopped by SIGTERM; no piece was made of long.mid, and out.wav is "
                                        "left as it was\n"));
  EXPECT_EQ(dir.read("out.wav"), "the last piece");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"long.mid", "out.wav"}));
}

// A file that cannot be played leaves the -o file as it was and nothing
// behind, and says why in one line of its own.
TEST_F(Command, AFileThatCannotBePlayedLeavesTheOutputAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"no MIDI file", "X:1\nK:C\nCCGG|\n", 2},
      {"cut short", four_at_once().substr(0, 30), 1},
      // A file of no notes asks for no voices: the set of one says why.
      {"no notes", midi_file(0, 480, {Track{}}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("tune.mid", c.bytes);
    dir.write("out.wav", "the last piece");
    auto result = orvek(dir, "play tune.mid -o out.wav");
    EXPECT_EQ(result.status, c.status);
    EXPECT_THAT(result.errors, StartsWith("orvek: tune.mid "));
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_EQ(dir.read("out.wav"), "the last piece");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.wav", "tmp", "tune.mid"}));
    EXPECT_EQ(names_in(dir.path_of("tmp")), std::vector<std::string>{});
  }
}

TEST_F(Command, DrawsAPiece) {
  if (std::system("command -v gnuplot >/dev/null") != 0) GTEST_SKIP() << "gnuplot is not installed";
  RunDir dir;
  auto header = rules::wav_header(rules::wav_sizes(4));
  dir.write("piece.wav", std::string(header.begin(), header.end()) + std::string("\0\0\xff\x7f\0\x80\x10\0", 8));
  auto result = orvek(dir, "picture piece.wav");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "orvek: piece.png\n");
  EXPECT_EQ(dir.read("piece.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A WAV file that is not there is named, with or without gnuplot, and
// nothing is drawn.
TEST_F(Command, DrawsNothingOfAMissingFile) {
  RunDir dir;
  auto result = orvek(dir, "picture gone.wav");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "orvek: there is no WAV file gone.wav\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"tmp"});
}

// A picture goes only where a file of its own can go, and a reducer's fault
// is said as the command's; what was there stays.
TEST_F(Command, DrawsNoPictureWhereItMustNot) {
  if (std::system("command -v gnuplot >/dev/null") != 0) GTEST_SKIP() << "gnuplot is not installed";
  struct Case {
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {"picture piece.wav no/such/folder/x.png", "orvek: cannot write no/such/folder/x.png: there is no folder no/such/folder\n"},
      {"picture piece.wav piece.wav", "orvek: piece.wav is the WAV file itself; name another PNG file\n"},
      {"picture text.wav", "orvek: text.wav is not a WAV file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    auto header = rules::wav_header(rules::wav_sizes(2));
    const std::string wav = std::string(header.begin(), header.end()) + std::string("\0\0\xff\x7f", 4);
    dir.write("piece.wav", wav);
    dir.write("text.wav", "no WAV at all");
    auto result = orvek(dir, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_THAT(result.errors, StartsWith(c.error));
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_EQ(dir.read("piece.wav"), wav);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"piece.wav", "text.wav", "tmp"}));
  }
}

// The piece replaces a file under its name and nothing else: never the MIDI
// file itself (by name, by a link or by the default name), nor a FIFO or a
// device; and the MIDI file must be a file.
TEST_F(Command, RefusesToPlayOverWhatItMustNotReplace) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {"play tune.mid -o tune.mid",
       "orvek: -o names the WAV file to write, and tune.mid does not end in .wav; orvek writes WAV files only (a "
       "converter such as ffmpeg makes others of it)\n"},
      {"play tune.mid -o same.wav", "orvek: same.wav is the MIDI file itself; name another WAV file with -o\n"},
      {"play link.mid -o same.wav", "orvek: same.wav is the MIDI file itself; name another WAV file with -o\n"},
      {"play tune.wav", "orvek: tune.wav is the MIDI file itself; name another WAV file with -o\n"},
      {"play tune.mid -o fifo.wav", "orvek: fifo.wav is no regular file; -o names the WAV file to write\n"},
      {"play folder.mid", "orvek: folder.mid is a folder; name its MIDI files, as in orvek play -d wavs folder.mid/*.mid\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    const std::string tune = four_at_once();
    dir.write("tune.mid", tune);
    dir.write("tune.wav", tune);
    fs::create_symlink("tune.mid", dir.path_of("link.mid"));
    fs::create_symlink("tune.mid", dir.path_of("same.wav"));
    fs::create_directory(dir.path_of("folder.mid"));
    ASSERT_EQ(dir.run_line("mkfifo fifo.wav").status, 0);
    auto result = orvek(dir, c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, c.error);
    EXPECT_EQ(dir.read("tune.mid"), tune);
    EXPECT_EQ(dir.read("tune.wav"), tune);
    EXPECT_TRUE(fs::is_fifo(dir.path_of("fifo.wav")));
    EXPECT_EQ(names_in(dir.path_of("tmp")), std::vector<std::string>{});
  }
}

// The installed page renders without a warning and tells the command; man
// finds it by MANPATH, and, as after a new login, by the bin/ on PATH alone.
TEST_F(Command, TheManualIsFoundBesideTheCommand) {
  if (std::system("command -v man >/dev/null") != 0) GTEST_SKIP() << "man is not installed";
  RunDir dir;
  const std::string page = prefix() + "/share/man/man1/orvek.1";
  auto result = dir.run_line("MANWIDTH=80 man --warnings -E UTF-8 -l '" + page + "'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  for (const char* command : {"orvek play [--set SET] [-o FILE.wav | -o - | -d DIR] [--jobs N]", "orvek lay-out [--midi FILE.mid] SET DIR",
                              "orvek picture FILE.wav", "orvek sets"}) {
    EXPECT_THAT(result.output, HasSubstr(command));
  }
  for (const std::string& line : {"env -u MANPATH PATH='" + prefix() + "/bin':/usr/bin:/bin man -w orvek",
                                  "MANPATH='" + prefix() + "/share/man' man -w orvek"}) {
    SCOPED_TRACE(line);
    result = dir.run_line(line);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, page + "\n");
  }
}

}  // namespace
