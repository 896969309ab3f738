// What a newcomer meets around the programs: laying out a run directory,
// installing, the README's example generators, the picture script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/wav_header.h"
#include "rules/names.h"
#include "tests/support/readme.h"
#include "tests/support/run_dir.h"
#include "tests/support/wav_file.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::programs_of;
using testing_support::read_file;
using testing_support::read_wav;
using testing_support::readme_example;
using testing_support::RunDir;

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

// A set's name on the scripts' command lines: its prefix and voice count.
std::string name_of(const rules::Set& set) { return std::string(set.prefix) + std::to_string(set.voice_count); }

// The sets of the table, which every build has and the scripts read.
std::span<const rules::Set> table_sets() { return {rules::all_sets, rules::table_set_count}; }

// What the scripts offer when they are given a set that is not built:
// "10, 3, e10 or e1" for the table's sets today.
std::string set_choices() {
  std::string choices;
  std::size_t count = rules::table_set_count;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) choices += i + 1 == count ? " or " : ", ";
    choices += name_of(rules::all_sets[i]);
  }
  return choices;
}

// Names that are no set, as long as the table holds none of them.
std::vector<std::string> unknown_sets(std::initializer_list<const char*> names) {
  std::vector<std::string> unknown;
  for (const char* name : names) {
    if (std::none_of(table_sets().begin(), table_sets().end(),
                     [&](const rules::Set& set) { return name_of(set) == name; })) {
      unknown.push_back(name);
    }
  }
  return unknown;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return sorted(names);
}

// The scripts ask the programs' naming rule for the sets, as the build does:
// from the folder given, or by default from build-programs/programs beside
// the scripts, where scripts/build-programs builds them.
TEST(Sets, TheScriptsKnowTheSetsThatAreBuilt) {
  struct Case {
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {"the folder given", "'" ORVEK_PROGRAM_DIR "'"},
      {"no folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    const std::string tree = dir.path_of("tree");
    fs::create_directories(tree + "/build-programs");
    fs::copy(ORVEK_SOURCE_DIR "/scripts", tree + "/scripts", fs::copy_options::recursive);
    fs::create_symlink(ORVEK_PROGRAM_DIR, tree + "/build-programs/programs");
    dir.write_script("sets", "exec '" + tree + "/scripts/sets' " + c.arguments);
    auto result = dir.run("sets");
    EXPECT_EQ(result.status, 0) << result.errors;
    std::string expected;
    for (const auto& set : table_sets()) expected += name_of(set) + "\n";
    EXPECT_EQ(result.output, expected);
  }
}

// scripts/lay-out with the programs the tests were built with.
testing_support::RunResult lay_out(const RunDir& dir, const std::string& set, const std::string& target) {
  dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR "' " +
                                  set + " '" + target + "'");
  return dir.run("lay-out");
}

// Every set into a directory that holds files of its own, an old copy of the
// driver and some of the voice generators: voice 1's missing, voice 2's
// ready, voice 3's not executable, a folder and a FIFO under voice 4's and
// 5's names, the others missing.
TEST(LayOut, PutsExactlyTheSetsProgramsIntoADirectory) {
  for (const auto& set : rules::all_sets) {
    SCOPED_TRACE(name_of(set));
    RunDir dir;
    std::string target = dir.path_of("tunes");
    fs::create_directory(target);
    std::vector<std::string> expected = programs_of(set);
    for (const char* mine : {"notes.txt", "forlen", "orvek.wav"}) {
      std::ofstream(target + "/" + mine) << "mine";
      expected.push_back(mine);
    }
    std::string driver(set.driver().view());
    std::ofstream(target + "/" + driver) << "an old copy";
    std::string lacking;
    for (int k = 1; k <= set.voice_count; ++k) {
      std::string generator(set.voice_generator(k).view());
      if (k == 2 || k == 3) {
        std::ofstream(target + "/" + generator) << "#!/bin/sh\n";
        expected.push_back(generator);
      }
      if (k == 2) fs::permissions(target + "/" + generator, fs::perms::owner_all);
      if (k == 3) lacking += "  " + generator + " (not executable: chmod +x " + generator + ")\n";
      // A folder and a FIFO under a generator's name are no generators.
      if (k == 4) {
        fs::create_directory(target + "/" + generator);
        fs::permissions(target + "/" + generator, fs::perms::owner_all);
        expected.push_back(generator);
        lacking += "  " + generator + " (a folder is there: a voice generator is a program)\n";
      }
      if (k == 5) {
        ASSERT_EQ(mkfifo((target + "/" + generator).c_str(), 0700), 0);
        expected.push_back(generator);
        lacking += "  " + generator + " (no regular file is there: a voice generator is a program)\n";
      }
      if (k == 1 || k > 5) lacking += "  " + generator + " (missing)\n";
    }

    std::vector<std::string> kits;
    for (const char* kit : {"voice.h", "voice.py"}) {
      if (fs::exists(ORVEK_SOURCE_DIR "/generators/" + std::string(kit))) kits.push_back(kit);
    }
    expected.insert(expected.end(), kits.begin(), kits.end());

    auto result = lay_out(dir, name_of(set), target);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, "lay-out: the programs of the set (" + name_of(set) + ") are in " + target +
                                 ", with voice.h and voice.py for writing voices\n" +
                                 "lay-out: voice generators still to put there:\n" + lacking +
                                 "lay-out: run the set with: (cd " + target + " && ./" + driver + ")\n");
    EXPECT_EQ(names_in(target), sorted(expected));
    for (const auto& program : programs_of(set)) {
      EXPECT_EQ(read_file(target + "/" + program), read_file(ORVEK_PROGRAM_DIR "/" + program)) << program;
    }
    for (const auto& kit : kits) {
      EXPECT_EQ(read_file(target + "/" + kit), read_file(ORVEK_SOURCE_DIR "/generators/" + kit)) << kit;
    }
    EXPECT_EQ(read_file(target + "/notes.txt"), "mine");
    EXPECT_EQ(read_file(target + "/forlen"), "mine");
  }
}

// The README's C++ generator, saved in a run directory and built there with
// the README's own build line, plays.
TEST(LayOut, TheReadmesCppBuildLineWorksInARunDirectory) {
  RunDir dir;
  std::string tunes = dir.path_of("tunes");
  ASSERT_EQ(lay_out(dir, "e1", tunes).status, 0);
  fs::copy_file(ORVEK_BINARY_DIR "/readme-example/ezent1de1.cpp", tunes + "/ezent1de1.cpp");
  std::string readme = read_file(ORVEK_SOURCE_DIR "/README.md");
  const std::string lead = "build it there with\n`";
  auto start = readme.find(lead);
  ASSERT_NE(start, std::string::npos);
  start += lead.size();
  std::string build_line = readme.substr(start, readme.find('`', start) - start);
  EXPECT_THAT(build_line, testing::StartsWith("g++ "));
  dir.write_script("build", "cd '" + tunes + "' && " + build_line + " && PATH=/usr/bin:/bin exec ./ezent1gimra");
  auto result = dir.run("build");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(fs::exists(tunes + "/orvek.wav"));
}

TEST(LayOut, MakesARunDirectoryThatRunsWhenFinishedByHand) {
  RunDir dir;
  std::string mine = dir.path_of("mine");
  fs::create_directory(mine);
  std::ofstream(mine + "/notes.txt") << "my notes";
  std::ofstream(mine + "/zent1de3") << "#!/bin/sh\nprintf '32768 1\\n40000 99\\n' > zent1de3.kvl\n";
  std::ofstream(mine + "/zent2de3") << "#!/bin/sh\nprintf '32768 1\\n30000 99\\n' > zent2de3.kvl\n";
  std::ofstream(mine + "/zent3de3") << "#!/bin/sh\nprintf '32768 1\\n32768 99\\n' > zent3de3.kvl\n";
  for (const char* generator : {"zent1de3", "zent2de3", "zent3de3"}) {
    fs::permissions(mine + "/" + generator, fs::perms::owner_all);
  }

  auto result = lay_out(dir, "3", mine);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_THAT(result.output, testing::Not(HasSubstr("still to put there")));
  dir.write_script("play", "cd '" + mine + "' && PATH=/usr/bin:/bin exec ./zent3gimra");
  result = dir.run("play");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(read_wav(read_file(mine + "/orvek.wav")).samples.size(), 100u);
  EXPECT_EQ(read_file(mine + "/notes.txt"), "my notes");
}

// With --midi, the one MIDI voice generator goes beside the programs, a
// generator of its own under every voice's name starts it, the MIDI file
// goes beside it as piece.mid, and the directory plays it as it stands; for
// the table's sets and one built on request alike. A generator of the user's
// under a voice's name is left as it was, and named.
TEST(LayOut, WithAMidiFileMakesARunDirectoryThatPlaysIt) {
  const std::string player = read_file(ORVEK_GENERATOR_DIR "/midi-voice");
  ASSERT_FALSE(player.empty());
  const std::string example = read_file(ORVEK_SOURCE_DIR "/docs/example.mid");
  for (const auto& set : rules::all_sets) {
    if (set.voice_count < 3) continue;  // the example needs three voices to play at all
    SCOPED_TRACE(name_of(set));
    RunDir dir;
    std::string mine = dir.path_of("mine");
    fs::create_directory(mine);
    std::ofstream(mine + "/" + std::string(set.voice_generator(1).view())) << "an old generator";
    dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR
                                "' --midi '" ORVEK_SOURCE_DIR "/docs/example.mid' " + name_of(set) + " '" +
                                    mine + "'");
    auto result = dir.run("lay-out");
    ASSERT_EQ(result.status, 0) << result.errors;
    const std::string first(set.voice_generator(1).view());
    EXPECT_THAT(result.output, HasSubstr("lay-out: left " + first + " as it is: lay-out did not put it there"));
    EXPECT_EQ(read_file(mine + "/" + first), "an old generator");
    fs::remove(mine + "/" + first);
    result = dir.run("lay-out");
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_THAT(result.output, HasSubstr("lay-out: its voice generators play " + mine +
                                         "/piece.mid, a copy of " ORVEK_SOURCE_DIR "/docs/example.mid"));
    EXPECT_THAT(result.output, testing::Not(HasSubstr("still to put there")));
    EXPECT_THAT(result.output, testing::Not(HasSubstr("left")));
    EXPECT_TRUE(read_file(mine + "/piece.mid") == example);
    EXPECT_TRUE(read_file(mine + "/midi-voice") == player);
    for (int k = 1; k <= set.voice_count; ++k) {
      std::string generator = mine + "/" + std::string(set.voice_generator(k).view());
      EXPECT_THAT(read_file(generator), HasSubstr("/midi-voice\" \"$@\"")) << generator;
      EXPECT_TRUE((fs::status(generator).permissions() & fs::perms::owner_exec) != fs::perms::none);
    }
    result = dir.run_line("cd '" + mine + "' && ./" + std::string(set.driver().view()));
    EXPECT_EQ(result.status, 0);
    // The sets of fewer than twelve voices, the most the example sounds at
    // once with its releases, cut some short, and voice 1 says so.
    if (set.voice_count < 12) {
      EXPECT_THAT(result.errors, testing::StartsWith(std::string(set.voice_generator(1).view()) +
                                                     ": piece.mid: "));
    } else {
      EXPECT_EQ(result.errors, "");
    }
    EXPECT_GT(read_wav(read_file(mine + "/orvek.wav")).samples.size(), 10u * 44100);
  }
}

// A user's own generator in a laid-out MIDI directory: put there with cp,
// it changes no other voice's generator, and a second lay-out --midi (to
// play another piece) leaves it as it is and says so in one line.
TEST(LayOut, KeepsTheUsersGeneratorAndEveryOtherVoicesAsTheyWere) {
  RunDir dir;
  const std::string target = dir.path_of("tunes");
  const std::string line = "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR
                           "' --midi '" ORVEK_SOURCE_DIR "/docs/example.mid' 3 '" + target + "'";
  dir.write_script("lay-out", line);
  ASSERT_EQ(dir.run("lay-out").status, 0);
  const std::string ours = read_file(target + "/zent1de3");
  dir.write_script("mine", "printf '32768 1\\n40000 100\\n' > zent2de3.kvl");
  ASSERT_EQ(dir.run_line("cp mine tunes/zent2de3").status, 0);
  EXPECT_TRUE(read_file(target + "/zent1de3") == ours) << "cp onto voice 2's generator rewrote voice 1's";
  EXPECT_TRUE(read_file(target + "/zent3de3") == ours) << "cp onto voice 2's generator rewrote voice 3's";

  auto again = dir.run("lay-out");
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_TRUE(read_file(target + "/zent2de3") == read_file(dir.path_of("mine"))) << "the user's generator is gone";
  EXPECT_TRUE(read_file(target + "/zent1de3") == ours);
  EXPECT_THAT(again.output, HasSubstr("lay-out: left zent2de3 as it is: lay-out did not put it there (remove it and "
                                      "lay out again to have ours)\n"));
  EXPECT_EQ(again.errors, "");
}

// What a lay-out --midi finds under the voices' names: the user's own
// generators it leaves and names, four at most on the line; a copy of the
// MIDI generator under a voice's name is lay-out's own, and is replaced.
TEST(LayOut, NamesTheUsersGeneratorsItLeaves) {
  const auto set = std::find_if(table_sets().begin(), table_sets().end(),
                                [](const rules::Set& s) { return s.voice_count >= 5; });
  ASSERT_NE(set, table_sets().end());
  auto generator = [&](int k) { return std::string(set->voice_generator(k).view()); };
  const std::string player = read_file(ORVEK_GENERATOR_DIR "/midi-voice");
  struct Case {
    int mine;     // voices 1 to `mine` hold the user's generators
    bool player;  // the next voice holds a copy of the MIDI generator
    std::string left;
  };
  const std::string as_they_are = " as they are: lay-out did not put them there (remove them and lay out again to "
                                  "have ours)\n";
  const Case cases[] = {
      {2, false, "lay-out: left " + generator(1) + " and " + generator(2) + as_they_are},
      {4, false, "lay-out: left " + generator(1) + ", " + generator(2) + ", " + generator(3) + " and " + generator(4) +
                     as_they_are},
      {5, false, "lay-out: left " + generator(1) + ", " + generator(2) + ", " + generator(3) + ", " + generator(4) +
                     " and 1 more" + as_they_are},
      {0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mine);
    RunDir dir;
    const std::string target = dir.path_of("tunes");
    fs::create_directory(target);
    for (int k = 1; k <= c.mine; ++k) std::ofstream(target + "/" + generator(k)) << "mine";
    if (c.player) std::ofstream(target + "/" + generator(c.mine + 1)) << player;
    dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR
                                "' --midi '" ORVEK_SOURCE_DIR "/docs/example.mid' " + name_of(*set) + " '" +
                                    target + "'");
    auto result = dir.run("lay-out");
    ASSERT_EQ(result.status, 0) << result.errors;
    if (c.left.empty()) {
      EXPECT_THAT(result.output, testing::Not(HasSubstr("left")));
    } else {
      EXPECT_THAT(result.output, HasSubstr(c.left));
    }
    for (int k = 1; k <= c.mine; ++k) EXPECT_EQ(read_file(target + "/" + generator(k)), "mine");
    if (c.player) {
      EXPECT_THAT(read_file(target + "/" + generator(c.mine + 1)), HasSubstr("/midi-voice\" \"$@\""));
    }
  }
}

// A lay-out that will be refused places nothing: a folder under one of the
// names is found before any program is put there.
TEST(LayOut, RefusedForAFolderUnderANamePlacesNothing) {
  for (const char* folder : {"zent3gimra", "vostrel3", "zent2de3"}) {
    SCOPED_TRACE(folder);
    RunDir dir;
    const std::string target = dir.path_of("tunes");
    fs::create_directories(target + "/" + folder);
    dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR
                                "' --midi '" ORVEK_SOURCE_DIR "/docs/example.mid' 3 '" + target + "'");
    auto result = dir.run("lay-out");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "lay-out: a folder is under the name " + std::string(folder) + " in " + target +
                                 ": move it away and lay out again; nothing was put there\n");
    EXPECT_EQ(names_in(target), std::vector<std::string>{folder});
  }
}

// Links planted in DIR lead nowhere: every name lay-out puts there (the
// programs, the kits, with --midi the MIDI generators and piece.mid) with a
// link to a file outside under the temporary names a copy might take, and
// under the name itself a link to a file or to a folder outside. Nothing
// outside changes, every name is a file of its own with what lay-out puts
// there, and the planted temporary names are left as they were.
TEST(LayOut, WritesNothingThroughALinkPlantedInTheDirectory) {
  const rules::Set set{"", 3};
  std::vector<std::pair<std::string, std::string>> files;  // each name, and where its copy comes from
  for (const auto& program : programs_of(set)) files.emplace_back(program, ORVEK_PROGRAM_DIR "/" + program);
  for (const char* kit : {"voice.h", "voice.py"}) files.emplace_back(kit, ORVEK_SOURCE_DIR "/generators/" + std::string(kit));
  // Each voice's generator, a file of its own, starts the one midi-voice.
  for (int k = 1; k <= set.voice_count; ++k) files.emplace_back(set.voice_generator(k).view(), "");
  files.emplace_back("midi-voice", ORVEK_GENERATOR_DIR "/midi-voice");
  files.emplace_back("piece.mid", ORVEK_SOURCE_DIR "/docs/example.mid");
  const char* temporary_names[] = {".{}.new", ".{}.part", "{}.new", "{}.part", ".{}.tmp"};

  RunDir dir;
  const std::string target = dir.path_of("tunes");
  const std::string outside = dir.path_of("outside");
  fs::create_directory(target);
  fs::create_directory(outside);
  std::vector<std::string> planted;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].first;
    std::ofstream(outside + "/" + name) << "outside " << name << "\n";
    for (std::string temporary : temporary_names) {
      temporary.replace(temporary.find("{}"), 2, name);
      fs::create_symlink(outside + "/" + name, target + "/" + temporary);
      planted.push_back(temporary);
    }
    if (i % 2 == 0) {
      fs::create_symlink(outside + "/" + name, target + "/" + name);
    } else {
      fs::create_directory_symlink(outside, target + "/" + name);
    }
  }
  const auto outside_before = names_in(outside);

  dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR
                              "' --midi '" ORVEK_SOURCE_DIR "/docs/example.mid' 3 '" + target + "'");
  auto result = dir.run("lay-out");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(names_in(outside), outside_before);
  for (const auto& [name, source] : files) {
    EXPECT_TRUE(read_file(outside + "/" + name) == "outside " + name + "\n") << "written through a link: " << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target + "/" + name))) << name << " is no file of its own";
    if (source.empty()) {
      EXPECT_THAT(read_file(target + "/" + name), HasSubstr("/midi-voice\" \"$@\"")) << name;
    } else {
      EXPECT_TRUE(read_file(target + "/" + name) == read_file(source)) << name;
    }
  }
  std::vector<std::string> expected = planted;
  for (const auto& file : files) expected.push_back(file.first);
  EXPECT_EQ(names_in(target), sorted(expected));
  for (const auto& name : planted) EXPECT_TRUE(fs::is_symlink(target + "/" + name)) << name;
}

// An option it does not know, or a word more than SET and DIR, is refused
// before anything is laid out.
TEST(LayOut, RefusesWhatItDoesNotTake) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  const std::string usage =
      "usage: scripts/lay-out [--midi FILE] [--programs FOLDER] SET DIR  (SET: [e]N, N from 1 to 256)\n";
  const Case cases[] = {
      {"e3 seven more", usage.c_str()},
      {"e3", usage.c_str()},
      {"--bogus e3 seven", "lay-out: no option '--bogus'; see scripts/lay-out --help\n"},
      {"-x e3 seven", "lay-out: no option '-x'; see scripts/lay-out --help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunDir dir;
    dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR "' " +
                                    std::string(c.arguments));
    auto result = dir.run("lay-out");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, c.error);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(dir.exists("seven"));
  }
}

TEST(LayOut, RefusesAnUnknownSetBeforeDoingAnything) {
  RunDir dir;
  // Any [e]N with N from 1 to 256 is a set.
  for (const auto& unknown : {"0", "257", "e0", "e257", "07", "10e", "", "e", "x3", "1000"}) {
    SCOPED_TRACE(unknown);
    auto result = lay_out(dir, std::string("'") + unknown + "'", dir.path_of("seven"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, "lay-out: no set '" + std::string(unknown) + "'; choose " + set_choices() +
                                 ", or any [e]N with N from 1 to 256\n");
    EXPECT_FALSE(dir.exists("seven"));
  }
}

// A file that is no MIDI file is refused at once, before the set is laid out.
TEST(LayOut, RefusesAFileThatIsNoMidiFile) {
  RunDir dir;
  dir.write("tune.abc", "X:1\nT:Twinkle\nK:C\nCCGG|AAG2|\n");
  dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR
                              "' --midi tune.abc 3 trio");
  auto result = dir.run("lay-out");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, "lay-out: tune.abc is no MIDI file: it does not open with MThd (abc2midi or lilypond "
                           "make one of a score)\n");
  EXPECT_FALSE(dir.exists("trio"));
}

// A RIFF MIDI file (.rmi) is a MIDI file too: it is laid out to be played.
TEST(LayOut, TakesARiffMidiFile) {
  RunDir dir;
  dir.write("tune.rmi", std::string("RIFF\x04\x00\x00\x00RMID", 12));
  dir.write_script("lay-out", "exec '" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs '" ORVEK_PROGRAM_DIR
                              "' --midi tune.rmi 3 trio");
  auto result = dir.run("lay-out");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(read_file(dir.path_of("trio/piece.mid")), dir.read("tune.rmi"));
}

// A folder of programs that lacks one of the set's is named with the one it
// lacks, in lay-out's own words.
TEST(LayOut, NamesAProgramThatIsNotBuilt) {
  RunDir dir;
  fs::create_directory(dir.path_of("half"));
  for (const char* name : {"orvek-names", "ezent1gimra", "etolvarZent1", "eforlenZent1de1"}) {
    fs::copy_file(ORVEK_PROGRAM_DIR "/" + std::string(name), dir.path_of("half/" + std::string(name)));
  }
  auto result = dir.run_line("'" ORVEK_SOURCE_DIR "/scripts/lay-out' --programs half e1 target");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "lay-out: half/evostrel1 is not built\n");
}

// A copy of the scripts and the build's table in `tree`, where a
// build-programs that only notes its call stands in for the build, pointing
// build-programs/ at the programs the tests were built with.
std::string demo_tree(const RunDir& dir) {
  std::string tree = dir.path_of("tree");
  fs::create_directory(tree);
  fs::copy(ORVEK_SOURCE_DIR "/scripts", tree + "/scripts", fs::copy_options::recursive);
  fs::copy_file(ORVEK_SOURCE_DIR "/CMakeLists.txt", tree + "/CMakeLists.txt");
  fs::remove(tree + "/scripts/build-programs");
  dir.write("tree/scripts/build-programs",
            "#!/bin/sh\ncd \"$(dirname \"$0\")/..\"\necho built \"$@\" >> build.log\nln -sfn '" ORVEK_BINARY_DIR
            "' build-programs\n",
            true);
  return fs::canonical(tree);
}

std::string str(const rules::Name& name) { return std::string(name.view()); }

// Any set is laid out at once from the programs of the build, without a
// build of its own: each program of a role is one file under all its names,
// and the set plays.
TEST(LayOut, LaysOutASetOfAnySizeWithoutABuild) {
  for (const char* set : {"37", "e200"}) {
    SCOPED_TRACE(set);
    RunDir dir;
    const std::string target = dir.path_of("any");
    auto result = lay_out(dir, set, target);
    EXPECT_EQ(result.status, 0) << result.errors;
    const bool e = set[0] == 'e';
    const int voices = std::stoi(set + (e ? 1 : 0));
    const rules::Set laid{e ? "e" : "", voices};
    std::vector<std::string> names{"voice.h", "voice.py"};
    for (const auto& program : programs_of(laid)) names.push_back(program);
    EXPECT_EQ(names_in(target), sorted(names));
    // The curve builders are one copy of the build's curve builder.
    EXPECT_EQ(fs::hard_link_count(target + "/" + str(laid.curve_builder(voices))), static_cast<std::uintmax_t>(voices));
    EXPECT_TRUE(fs::equivalent(target + "/" + str(laid.curve_builder(1)), target + "/" + str(laid.curve_builder(voices))));
    EXPECT_EQ(read_file(target + "/" + str(laid.curve_builder(voices))), read_file(ORVEK_PROGRAM_DIR "/forlenZent1de10"));
    if (e) continue;
    // The set 37 plays, voice k a tone of its own.
    for (int k = 1; k <= voices; ++k) {
      const std::string generator = str(laid.voice_generator(k));
      dir.write("any/" + generator, "#!/bin/sh\nprintf '32768 1\\n33000 99\\n32768 100\\n' > " + generator + ".kvl\n", true);
    }
    auto run = dir.run_line("cd any && ./zent37gimra");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(fs::file_size(target + "/orvek.wav"), 44u + 2 * 200);
  }
}

// The sets at the edges of the sizes, 1 and 256 voices, with and without
// the prefix: laid out, played from generators that jump (a count of 1 draws
// the amplitude itself), and summed into the piece. Each voice is 32768,
// 32769, 32768, 32768, except that the last voice adds 100 in step 3 and
// the first takes 50 away in step 4: the steps of N voices are then 0, N,
// 100 and -50 (1, 100 and -50 for a set of one, whose voice is both).
TEST(LayOut, PlaysTheSmallestAndTheLargestSets) {
  for (const char* name : {"1", "e1", "256", "e256"}) {
    SCOPED_TRACE(name);
    const bool e = name[0] == 'e';
    const int voices = std::stoi(name + (e ? 1 : 0));
    const rules::Set set{e ? "e" : "", voices};
    RunDir dir;
    const std::string target = dir.path_of("edge");
    auto result = lay_out(dir, name, target);
    ASSERT_EQ(result.status, 0) << result.errors;
    for (int k = 1; k <= voices; ++k) {
      const std::string generator = str(set.voice_generator(k));
      const int third = 32768 + (k == voices ? 100 : 0);
      const int fourth = 32768 - (k == 1 ? 50 : 0);
      dir.write("edge/" + generator,
                "#!/bin/sh\nprintf '32768 1\\n32769 1\\n" + std::to_string(third) + " 1\\n" +
                    std::to_string(fourth) + " 1\\n' > " + generator + ".kvl\n",
                true);
    }
    auto run = dir.run_line("cd edge && ./" + str(set.driver()));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const std::string wav = read_file(target + "/orvek.wav");
    ASSERT_EQ(wav.size(), 44u + 2 * 4);
    // The sizes in the header, little-endian: RIFF 36 + 8 = 44, data 4 x 2 = 8.
    EXPECT_EQ(testing_support::hex(wav.substr(4, 4)), "2C 00 00 00");
    EXPECT_EQ(testing_support::hex(wav.substr(40, 4)), "08 00 00 00");
    EXPECT_TRUE(read_wav(wav).sizes.has_value());
    EXPECT_THAT(read_wav(wav).samples, ElementsAre(0, voices, 100, -50));
    EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
    // Nothing of the run is left but the piece, its header and its count.
    std::vector<std::string> left{"orvek.wav", "tolvar.txt", "tolvarbase.wav", "voice.h", "voice.py"};
    for (const auto& program : programs_of(set)) left.push_back(program);
    for (int k = 1; k <= voices; ++k) left.push_back(str(set.voice_generator(k)));
    EXPECT_EQ(names_in(target), sorted(left));
  }
}

// Just past the edges there is no set, and a name of another role is not
// the program's own: a program of orvek started under such a name refuses
// to do anything, in one line that says how the names are formed.
TEST(LayOut, NoProgramRunsUnderANameJustPastTheEdges) {
  const std::pair<const char*, const char*> names[] = {
      {"zent0gimra", "zent10gimra"},         {"ezent257gimra", "zent10gimra"}, {"tolvarZent257", "tolvarZent10"},
      {"evostrel0", "vostrel10"},            {"vostrel257", "vostrel10"},      {"forlenZent1de257", "forlenZent1de10"},
      {"eforlenZent257de257", "forlenZent1de10"},
      // A driver's name on the program of another role.
      {"zent3gimra", "forlen"}, {"zent3gimra", "vostrel10"}, {"zent3gimra", "lit"}, {"zent3gimra", "tolvarZent10"},
      {"vostrel3", "forlenZent1de10"},
      // lit's own name, and no other that begins or ends with it.
      {"xlit", "lit"}, {"lit2", "lit"},
  };
  for (const auto& [name, built] : names) {
    SCOPED_TRACE(name);
    RunDir dir;
    fs::copy_file(ORVEK_PROGRAM_DIR "/" + std::string(built), dir.path_of(name));
    auto result = dir.run(name);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.errors, testing::StartsWith(std::string(name) + ": no program of this role is named so; "));
    EXPECT_THAT(result.errors, testing::EndsWith(", N from 1 to 256 and K from 1 to N, or forlen or lit\n"));
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
    EXPECT_EQ(dir.list(), std::vector<std::string>{name});
  }
}

// Every role learns its set, and a curve builder its voice, from the name
// it is started by, in the sets of a power of two as in any other: the
// usage of each, under a name of 16 or 256 voices, names the program and
// its set as the naming rule forms them.
TEST(LayOut, EveryRoleKnowsItsSetByItsNameInSetsOfAPowerOfTwo) {
  struct Case {
    const char* name;
    const char* built;  // the program of the role, under a name of its own
    const char* about;  // the usage's first line of its own
  };
  const Case cases[] = {
      {"zent16gimra", "zent10gimra", "The pipeline driver of the set 16 (no prefix, 16 voices):"},
      {"ezent256gimra", "zent10gimra", "The pipeline driver of the set e256 (prefix e, 256 voices):"},
      {"tolvarZent256", "tolvarZent10",
       "The header builder of the set 256 (no prefix, 256 voices): runs the voice generators ./zent1de256 ... "
       "./zent256de256,"},
      {"etolvarZent16", "tolvarZent10",
       "The header builder of the set e16 (prefix e, 16 voices): runs the voice generators ./ezent1de16 ... "
       "./ezent16de16,"},
      {"vostrel256", "vostrel10",
       "The combiner of the set 256 (no prefix, 256 voices): sums the sample lists calculzent1de256.txt ... "
       "calculzent256de256.txt"},
      {"evostrel16", "vostrel10",
       "The combiner of the set e16 (prefix e, 16 voices): sums the sample lists ecalculzent1de16.txt ... "
       "ecalculzent16de16.txt"},
      {"forlenZent16de16", "forlenZent1de10",
       "A curve builder of the set 16 (no prefix, 16 voices): draws the voice file zent16de16.kvl"},
      {"eforlenZent256de256", "forlenZent1de10",
       "A curve builder of the set e256 (prefix e, 256 voices): draws the voice file ezent256de256.kvl"},
      {"forlenZent16de256", "forlenZent1de10",
       "A curve builder of the set 256 (no prefix, 256 voices): draws the voice file zent16de256.kvl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    fs::copy_file(ORVEK_PROGRAM_DIR "/" + std::string(c.built), dir.path_of(c.name));
    auto result = dir.run_line("./" + std::string(c.name) + " --help");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_THAT(result.output, testing::StartsWith("usage: ./" + std::string(c.name) + "\n\n" + c.about));
  }
}

// build-programs builds one program a role, and takes no set: every set is
// laid out from them.
TEST(BuildPrograms, BuildsTheProgramsAndTakesNoSet) {
  struct Case {
    const char* name;
    const char* sets;
    int status;
    const char* cmake;  // what cmake was asked, line by line
  };
  const Case cases[] = {
      {"no set", "", 0, "--preset programs\n--build --preset programs\n"},
      {"a set", "16", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    std::string tree = demo_tree(dir);
    fs::remove(tree + "/scripts/build-programs");
    fs::copy_file(ORVEK_SOURCE_DIR "/scripts/build-programs", tree + "/scripts/build-programs");
    fs::create_directory(dir.path_of("bin"));
    dir.write_script("bin/cmake", "echo \"$*\" >> '" + dir.path_of("cmake.log") + "'");
    dir.write_script("bin/dpkg-query", "printf 'install ok installed'");
    auto result = dir.run_line("PATH='" + dir.path_of("bin") + "':\"$PATH\" '" + tree + "/scripts/build-programs' " +
                               c.sets);
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(dir.read("cmake.log"), c.cmake);
    if (c.status != 0) {
      EXPECT_EQ(result.errors, "build-programs: takes no set: every set [e]N is laid out from the same programs "
                               "(scripts/lay-out)\n");
    }
  }
}

// ctest keeps a skipped test's reason in its log; scripts/test says it, from
// the log of the build it ran: build/, or build-sanitize/ under the
// sanitizers. The build and ctest are stand-ins here that leave the log as
// gtest writes it, and the other build holds a log of its own.
TEST(ScriptsTest, SaysWhyATestWasSkipped) {
  struct Case {
    const char* environment;
    const char* build;  // where this build's log is
    const char* other;  // ... and the other build's
    int failed = 0;     // the status of a ctest whose tests failed, which the script ends with
  };
  const Case cases[] = {
      {"env -u ORVEK_SANITIZE", "build", "build-sanitize"},
      {"ORVEK_SANITIZE=address", "build-sanitize", "build"},
      {"env -u ORVEK_SANITIZE", "build", "build-sanitize", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    RunDir dir;
    const std::string tree = dir.path_of("tree");
    fs::create_directory(tree);
    fs::copy(ORVEK_SOURCE_DIR "/scripts", tree + "/scripts", fs::copy_options::recursive);
    fs::remove(tree + "/scripts/install-deps");
    dir.write("tree/scripts/install-deps", "#!/bin/sh\n", true);
    fs::create_directories(tree + "/" + c.other + "/Testing/Temporary");
    dir.write("tree/" + std::string(c.other) + "/Testing/Temporary/LastTest.log",
              "[ RUN      ] Other.Build\n/src/tests/b_test.cpp:3: Skipped\nthe other build's reason\n");
    fs::create_directory(dir.path_of("tools"));
    dir.write("tools/cmake", "#!/bin/sh\n", true);
    dir.write("tools/ctest",
              "#!/bin/sh\nmkdir -p " + std::string(c.build) + "/Testing/Temporary\ncat > " + c.build +
                  "/Testing/Temporary/LastTest.log <<'END'\n"
                  "[ RUN      ] Suite.Runs\n[       OK ] Suite.Runs (0 ms)\n"
                  "[ RUN      ] Suite.NeedsRoot\n/src/tests/a_test.cpp:12: Skipped\nswitching users needs root\n"
                  "[  SKIPPED ] Suite.NeedsRoot (0 ms)\nEND\nexit " + std::to_string(c.failed) + "\n",
              true);
    auto result = dir.run_line("PATH=\"$PWD/tools:$PATH\" " + std::string(c.environment) + " tree/scripts/test");
    EXPECT_EQ(result.status, c.failed) << result.errors;
    EXPECT_EQ(result.output, "test: Suite.NeedsRoot was skipped: switching users needs root\n");
  }
}

// The naming rule is asked once the programs are built; nothing is run.
TEST(Demo, RefusesAnUnknownSetBeforeRunning) {
  RunDir dir;
  std::string tree = demo_tree(dir);
  for (const auto& unknown : unknown_sets({"0", "257", "e", "zent10", "3e"})) {
    SCOPED_TRACE(unknown);
    dir.write_script("demo", "exec '" + tree + "/scripts/demo' '" + unknown + "'");
    auto result = dir.run("demo");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, "demo: no set '" + unknown + "'; choose " + set_choices() +
                                 ", or any [e]N with N from 1 to 256\n");
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(tree + "/run"));
  }
  EXPECT_TRUE(dir.opener_calls().empty());
}

// The set (e, 1) with our example generator: 32 beats of 0.15 s, the
// README's 4.8 s.
TEST(Demo, PlaysASetWithOurGenerators) {
  RunDir dir;
  std::string tree = demo_tree(dir);
  dir.write_script("demo", "exec '" + tree + "/scripts/demo' e1");
  auto result = dir.run("demo");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, "demo: " + tree + "/run/ezent1/orvek.wav plays 4.8 s\n"
                           "demo: draw it with: scripts/picture run/ezent1/orvek.wav\n");
  EXPECT_EQ(read_file(tree + "/build.log"), "built\n");
  EXPECT_THAT(names_in(tree + "/run/ezent1"),
              ElementsAre("eforlenZent1de1", "etolvarZent1", "evostrel1", "ezent1de1", "ezent1gimra", "orvek.wav",
                          "tolvar.txt", "tolvarbase.wav"));
  EXPECT_EQ(read_wav(read_file(tree + "/run/ezent1/orvek.wav")).samples.size(), 1u + 32 * 6615);
  EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
}

// The length the demo prints is the piece's: its data bytes / 2 / 44100, in
// tenths of a second, cut rather than rounded up, so that a piece is never
// said to play longer than it does. The lengths here lie on either side of
// a tenth, where a count off by the header's 22 samples changes the text.
// Our example generator stands in as a voice of the case's length.
TEST(Demo, SaysHowLongThePiecePlays) {
  struct Case {
    int samples;
    const char* seconds;
  };
  // 44100 samples are 1 s; 44099 fall short of it; 454230 are 10.3 s.
  const Case cases[] = {{44100, "1.0"}, {44099, "0.9"}, {44100 + 4410 - 1, "1.0"}, {454230, "10.3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    RunDir dir;
    std::string tree = demo_tree(dir);
    // build-programs stands for a build whose example generator is a voice
    // of one sample on the zero line and then samples - 1 more on it.
    fs::create_directories(tree + "/fake/voice-generators");
    fs::create_directory_symlink(ORVEK_PROGRAM_DIR, tree + "/fake/programs");
    dir.write("tree/fake/voice-generators/zent1de10",
              "#!/bin/sh\nprintf '32768 1\\n32768 " + std::to_string(c.samples - 1) + "\\n' > \"${0##*/}.kvl\"\n",
              true);
    dir.write("tree/scripts/build-programs", "#!/bin/sh\ncd \"$(dirname \"$0\")/..\"\nln -sfn fake build-programs\n",
              true);
    dir.write_script("demo", "exec '" + tree + "/scripts/demo' e1");
    auto result = dir.run("demo");
    ASSERT_EQ(result.status, 0) << result.errors;
    const std::string wav = read_file(tree + "/run/ezent1/orvek.wav");
    // The data size, the header's last four bytes, little-endian.
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(wav.at(i))); };
    EXPECT_EQ(byte(40) | byte(41) << 8 | byte(42) << 16 | byte(43) << 24, 2u * c.samples);
    EXPECT_EQ(wav.size(), 44u + 2 * c.samples);
    EXPECT_EQ(result.output, "demo: " + tree + "/run/ezent1/orvek.wav plays " + c.seconds +
                                 " s\ndemo: draw it with: scripts/picture run/ezent1/orvek.wav\n");
  }
}

// A tree of the sources' scripts for scripts/fuzz to run in, with nothing
// to install or build (stand-ins for install-deps and cmake, in tools/ for
// the PATH), a TMPDIR of its own beside it, and build-fuzz/fuzz for the
// stand-in fuzzers. Returns the tree's path.
std::string fuzz_tree(const RunDir& dir) {
  const std::string tree = dir.path_of("tree");
  fs::create_directory(tree);
  fs::create_directory(dir.path_of("tmp"));
  fs::copy(ORVEK_SOURCE_DIR "/scripts", tree + "/scripts", fs::copy_options::recursive);
  dir.write("tree/scripts/install-deps", "#!/bin/sh\n", true);
  fs::create_directory(dir.path_of("tools"));
  dir.write("tools/cmake", "#!/bin/sh\n", true);
  fs::create_directories(tree + "/build-fuzz/fuzz");
  return tree;
}

// scripts/fuzz runs each fuzzer over its kept corpus, for 20 s unless told
// otherwise, and fails at the first fuzzer that finds a fault, saying which:
// libFuzzer ends with 1 on a crash, with 77 when abort() or a trap reports a
// fuzzer's mismatch, and a fuzzer may be killed by a signal; all are faults.
// The build is a stand-in here, and so are the fuzzers: each notes how it
// was run, and one ends as the planted input says. Its scratch is the
// build's, and nothing of it is left, in the build or in TMPDIR.
TEST(Fuzz, RunsEachFuzzerAndFailsOnTheFirstFault) {
  struct Case {
    const char* name;
    const char* options;
    const char* planted_in;  // a corpus that holds an input its fuzzer fails on
    const char* ending;      // how that fuzzer ends on it
    int status;
    const char* ran;         // the fuzzers that ran, with their options
    const char* said;        // the last line, on a fault
  };
  const char* two_ran =
      "voice -max_len=4096 -max_total_time=20 fuzz/corpus/voice\n"
      "list -max_len=4096 -max_total_time=20 fuzz/corpus/list\n";
  const Case cases[] = {
      {"clean", "", "", "", 0,
       "voice -max_len=4096 -max_total_time=20 fuzz/corpus/voice\n"
       "list -max_len=4096 -max_total_time=20 fuzz/corpus/list\n"
       "midi -max_len=4096 -max_total_time=20 fuzz/corpus/midi\n", ""},
      {"options of its own", "-runs=10", "", "", 0,
       "voice -max_len=4096 -runs=10 fuzz/corpus/voice\n"
       "list -max_len=4096 -runs=10 fuzz/corpus/list\n"
       "midi -max_len=4096 -runs=10 fuzz/corpus/midi\n", ""},
      {"a crash in the list fuzzer", "", "list", "exit 1", 1, two_ran,
       "fuzz: list_fuzz found a fault (status 1)\n"},
      {"a mismatch reported by abort", "", "list", "exit 77", 1, two_ran,
       "fuzz: list_fuzz found a fault (status 77)\n"},
      // 128 + 6, the shell's status of a process ended by SIGABRT.
      {"a fuzzer killed by a signal", "", "list", "kill -ABRT $$", 1, two_ran,
       "fuzz: list_fuzz found a fault (status 134)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    const std::string tree = fuzz_tree(dir);
    for (const char* target : {"voice", "list", "midi"}) {
      fs::create_directories(tree + "/fuzz/corpus/" + target);
      // Its options but the scratch folder, which is new each run.
      dir.write("tree/build-fuzz/fuzz/" + std::string(target) + "_fuzz",
                std::string("#!/bin/sh\nlast=\"\"\nfor a; do [ -d \"$a\" ] && case $a in fuzz/*) ;; *) continue;; esac; "
                            "last=\"$last $a\"; done\necho ") + target + "$last >> ran.log\n"
                            "if [ -e fuzz/corpus/" + target + "/planted ]; then\n"
                            "  echo '==1==ERROR: AddressSanitizer: heap-buffer-overflow'; " + c.ending + "\nfi\n"
                            "echo 'INITED cov: 10'; echo 'Done 1000 runs in 1 second(s)'\n",
                true);
    }
    if (*c.planted_in) dir.write("tree/fuzz/corpus/" + std::string(c.planted_in) + "/planted", "boom");
    auto result = dir.run_line("cd tree && TMPDIR=\"$PWD/../tmp\" PATH=\"$PWD/../tools:$PATH\" scripts/fuzz " +
                               std::string(c.options));
    EXPECT_EQ(result.status, c.status) << result.errors;
    EXPECT_EQ(read_file(tree + "/ran.log"), c.ran);
    if (c.status == 0) {
      EXPECT_EQ(result.errors, "");
      EXPECT_THAT(result.output, HasSubstr("midi_fuzz:\nINITED cov: 10\nDone 1000 runs in 1 second(s)\n"));
    } else {
      EXPECT_THAT(result.errors, HasSubstr("==1==ERROR: AddressSanitizer: heap-buffer-overflow\n"));
      EXPECT_THAT(result.errors, testing::EndsWith(c.said));
      EXPECT_THAT(result.output, HasSubstr("list_fuzz:\n==1==ERROR"));
    }
    EXPECT_TRUE(fs::is_empty(dir.path_of("tmp")));
    std::vector<std::string> build;
    for (auto& entry : fs::directory_iterator(tree + "/build-fuzz")) build.push_back(entry.path().filename());
    EXPECT_EQ(build, std::vector<std::string>{"fuzz"});
  }
}

// Each fuzzer starts with an empty folder for its new inputs: what one
// found is not handed to the next, whose inputs are of another kind. The
// stand-in fuzzers list that folder, then leave an input of their own there.
TEST(Fuzz, GivesEachFuzzerAnEmptyFolderForItsNewInputs) {
  RunDir dir;
  const std::string tree = fuzz_tree(dir);
  for (const char* target : {"voice", "list", "midi"}) {
    fs::create_directories(tree + "/fuzz/corpus/" + target);
    // Its first folder is the one for new inputs.
    dir.write("tree/build-fuzz/fuzz/" + std::string(target) + "_fuzz",
              std::string("#!/bin/sh\nfor a; do [ -d \"$a\" ] && break; done\n"
                          "echo ") + target + " $(ls -A \"$a\") >> ran.log\necho found > \"$a/" + target + "\"\n",
              true);
  }
  auto result = dir.run_line("cd tree && TMPDIR=\"$PWD/../tmp\" PATH=\"$PWD/../tools:$PATH\" scripts/fuzz");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(read_file(tree + "/ran.log"), "voice\nlist\nmidi\n");
}

TEST(Install, PutsEveryProgramInOneFolder) {
  RunDir dir;
  dir.write_script("install", "exec cmake --install '" ORVEK_BINARY_DIR "' --prefix '" + dir.path_of("prefix") + "'");
  ASSERT_EQ(dir.run("install").status, 0);
  std::string folder = dir.path_of("prefix") + "/libexec/orvek";
  std::vector<std::string> programs{"forlen",     "lit",      "orvek-names", "orvek-play",
                                     "voice-generators", "voice.py", "wav-envelope"};
  std::vector<std::string> generators{"midi-voice"};
  for (const auto& set : rules::all_sets) {
    for (const auto& program : programs_of(set)) programs.push_back(program);
    for (int k = 1; k <= set.voice_count; ++k) generators.emplace_back(set.voice_generator(k).view());
  }
  EXPECT_EQ(names_in(folder), sorted(programs));
  EXPECT_EQ(names_in(folder + "/voice-generators"), sorted(generators));
  EXPECT_TRUE(fs::is_regular_file(dir.path_of("prefix") + "/include/orvek/voice.h"));
  EXPECT_TRUE(fs::is_regular_file(dir.path_of("prefix") + "/share/man/man1/orvek.1"));
  EXPECT_EQ(names_in(dir.path_of("prefix") + "/bin"), std::vector<std::string>{"orvek"});
  // Every name of one role is one file, as in the build: every set's curve
  // builders and every example generator's name, and installing again
  // keeps it so.
  ASSERT_EQ(dir.run("install").status, 0);
  auto same_file = [](const std::string& a, const std::string& b) { return fs::equivalent(a, b); };
  EXPECT_TRUE(same_file(folder + "/forlenZent1de10", folder + "/eforlenZent1de1"));
  EXPECT_TRUE(same_file(folder + "/forlenZent3de3", folder + "/forlen"));
  EXPECT_TRUE(same_file(folder + "/zent10gimra", folder + "/ezent1gimra"));
  EXPECT_FALSE(same_file(folder + "/zent10gimra", folder + "/vostrel10"));
  EXPECT_TRUE(same_file(folder + "/voice-generators/zent1de10", folder + "/voice-generators/ezent1de1"));
  EXPECT_GE(fs::hard_link_count(folder + "/forlenZent1de10"), 25u) << "ten, three, ten and one voices, and forlen";
}

// The README's uninstall lines, as printed, remove everything the install
// put in place. The install is of its one component, so that its list is a
// file of its own beside the other tests' installs.
TEST(Install, TheReadmesUninstallLinesRemoveEverything) {
  RunDir dir;
  std::string home = dir.path_of("home");
  fs::create_directory(home);
  dir.write_script("install", "exec cmake --install '" ORVEK_BINARY_DIR "' --component Unspecified --prefix '" +
                                  home + "/.local' >/dev/null");
  ASSERT_EQ(dir.run("install").status, 0);
  ASSERT_TRUE(fs::exists(home + "/.local/bin/orvek"));
  std::string lines = testing_support::readme_example("To uninstall,");
  const std::string manifest = "build-programs/install_manifest.txt";
  auto at = lines.find(manifest);
  ASSERT_NE(at, std::string::npos) << lines;
  lines.replace(at, manifest.size(), ORVEK_BINARY_DIR "/install_manifest_Unspecified.txt");
  dir.write("uninstall", lines);
  auto result = dir.run_line("HOME='" + home + "' bash -e uninstall");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  std::vector<std::string> left;
  for (auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_directory()) left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  for (const char* folder : {"/.local/libexec/orvek", "/.local/include/orvek"}) {
    EXPECT_FALSE(fs::exists(home + folder)) << folder;
  }
}

// The README's route from an installed copy to a run directory, as printed,
// into a home where ~/tunes does not exist yet.
TEST(Install, TheReadmesRouteMakesARunDirectory) {
  RunDir dir;
  std::string home = dir.path_of("home");
  fs::create_directory(home);
  dir.write_script("install", "exec cmake --install '" ORVEK_BINARY_DIR "' --prefix '" + home + "/.local'");
  ASSERT_EQ(dir.run("install").status, 0);
  std::string readme = read_file(ORVEK_SOURCE_DIR "/README.md");
  auto start = readme.find("`scripts/lay-out --programs ~/.local/libexec/orvek ");
  ASSERT_NE(start, std::string::npos);
  ++start;
  std::string line = readme.substr(start, readme.find('`', start) - start);
  auto result = dir.run_line("cd '" ORVEK_SOURCE_DIR "' && HOME='" + home + "' bash -c '" + line + "'");
  EXPECT_EQ(result.status, 0) << result.errors;
  std::vector<std::string> expected = programs_of({"e", 37});
  expected.push_back("voice.h");
  expected.push_back("voice.py");
  EXPECT_EQ(names_in(home + "/tunes"), sorted(expected));
}

// Runs a generator for the set (e, 1) through the set, in a laid-out
// directory, and returns the samples of the piece.
std::vector<int> play_e1(const RunDir& dir) {
  auto result = lay_out(dir, "e1", dir.path());
  EXPECT_EQ(result.status, 0) << result.errors;
  result = dir.run("ezent1gimra");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  return read_wav(dir.read("orvek.wav")).samples;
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
  auto header = rules::wav_header(rules::wav_sizes(4));
  dir.write("piece.wav", std::string(header.begin(), header.end()) + std::string("\0\0\xff\x7f\0\x80\x10\0", 8));
  dir.write_script("draw", "WAV_ENVELOPE='" ORVEK_BINARY_DIR "/tools/wav-envelope' exec '" ORVEK_SOURCE_DIR
                           "/scripts/picture' piece.wav");
  auto result = dir.run("draw");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "picture: piece.png\n");
  EXPECT_EQ(dir.read("piece.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The whole waveform spends one pixel column on each stretch of samples,
// the plot area's 1090 columns from pixel 90 on: a piece of 1090 stretches
// of 20 ms (882 samples, so that no band is widened), silent and at a swing
// of 30000 in turn, draws as pixel columns white and blue (#1f5fa8) in
// turn, each the whole of one stretch and nothing of its neighbours. The
// PNG is read pixel by pixel with zlib alone, over rows inside the band and
// below the key.
TEST(Picture, DrawsEachStretchOfTheWaveformInAPixelColumnOfItsOwn) {
  if (std::system("command -v gnuplot >/dev/null") != 0) GTEST_SKIP() << "gnuplot is not installed";
  constexpr int columns = 1090, stretch = 882, first_pixel = 90;
  std::vector<std::int16_t> samples;
  for (int c = 0; c < columns; ++c) {
    for (int i = 0; i < stretch; ++i) samples.push_back(static_cast<std::int16_t>(c % 2 ? (i % 2 ? 30000 : -30000) : 0));
  }
  auto header = rules::wav_header(rules::wav_sizes(static_cast<std::int64_t>(samples.size())));
  std::string wav(header.begin(), header.end());
  for (std::int16_t s : samples) {
    wav += static_cast<char>(s & 0xff);
    wav += static_cast<char>((s >> 8) & 0xff);
  }
  RunDir dir;
  dir.write("piece.wav", wav);
  dir.write_script("draw", "WAV_ENVELOPE='" ORVEK_BINARY_DIR "/tools/wav-envelope' exec '" ORVEK_SOURCE_DIR
                           "/scripts/picture' piece.wav");
  auto result = dir.run("draw");
  ASSERT_EQ(result.status, 0) << result.errors;
  auto pixels = dir.run_line("python3 '" ORVEK_SOURCE_DIR "/tests/support/read_png.py' piece.png 80 280");
  ASSERT_EQ(pixels.status, 0) << pixels.errors;
  std::vector<std::array<int, 3>> means;
  std::istringstream lines(pixels.output);
  for (std::array<int, 3> rgb; lines >> rgb[0] >> rgb[1] >> rgb[2];) means.push_back(rgb);
  ASSERT_EQ(means.size(), 1200u);
  for (int c = 0; c < columns; ++c) {
    const auto& [red, green, blue] = means[first_pixel + c];
    if (c % 2) {
      EXPECT_TRUE(red < 60 && green < 120 && blue > 150) << "stretch " << c << ": " << red << " " << green << " " << blue;
    } else {
      EXPECT_TRUE(red > 200 && green > 200 && blue > 200) << "stretch " << c << ": " << red << " " << green << " " << blue;
    }
  }
}

// The pixels of a binary PPM (P6), as tests/support/read_png.py writes them.
struct Pixels {
  int width = 0;
  int height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (static_cast<std::size_t>(y) * width + x);
  }
  // Text, the border and tics are black; the grid is grey, the trace blue.
  bool dark(int x, int y) const { return std::max({at(x, y)[0], at(x, y)[1], at(x, y)[2]}) < 100; }
  bool blue(int x, int y) const { return at(x, y)[2] > at(x, y)[0] + 60 && at(x, y)[2] > at(x, y)[1]; }
};

Pixels read_ppm(const std::string& bytes) {
  Pixels pixels;
  std::size_t header_end = 0;
  for (int newlines = 0; newlines < 3 && header_end < bytes.size(); ++header_end) newlines += bytes[header_end] == '\n';
  std::sscanf(bytes.c_str(), "P6 %d %d", &pixels.width, &pixels.height);
  pixels.rgb = bytes.substr(header_end);
  EXPECT_EQ(pixels.rgb.size(), 3u * pixels.width * pixels.height);
  return pixels;
}

// The title is the file's name as it is, though gnuplot would set the b of
// a_b.wav as a subscript; and the keys stand below the plots, where they
// cover no sample of a piece whose tops reach the tops of both. The stand-in
// gnuplot keeps the commands it was given, draws them once more as SVG, where
// the title's text can be read, and hands them on to the real one.
TEST(Picture, SetsTheNameAsItIsAndDrawsNoKeyOverThePlots) {
  if (std::system("command -v gnuplot >/dev/null && command -v python3 >/dev/null") != 0) {
    GTEST_SKIP() << "gnuplot or python3 is not installed";
  }
  RunDir dir;
  // 0.2 s of 300 Hz, 20000 either side of the zero line.
  std::vector<std::int16_t> tone;
  for (int i = 0; i < 8820; ++i) tone.push_back(static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 300 * i / 44100)));
  auto header = rules::wav_header(rules::wav_sizes(static_cast<std::int64_t>(tone.size())));
  std::string wav(header.begin(), header.end());
  for (auto sample : tone) {
    wav += static_cast<char>(static_cast<std::uint16_t>(sample) & 0xff);
    wav += static_cast<char>(static_cast<std::uint16_t>(sample) >> 8);
  }
  dir.write("a_b.wav", wav);
  fs::create_directory(dir.path_of("bin"));
  dir.write_script("bin/gnuplot",
                   "cat > commands.gp\n"
                   "sed -e '/^set terminal /s/.*/set terminal svg size 1200,740/' "
                   "-e \"/^set output /s/.*/set output 'a_b.svg'/\" commands.gp | PATH=${PATH#*:} gnuplot\n"
                   "PATH=${PATH#*:} exec gnuplot < commands.gp");
  dir.write_script("draw", "PATH=\"$PWD/bin:$PATH\" WAV_ENVELOPE='" ORVEK_BINARY_DIR
                           "/tools/wav-envelope' exec '" ORVEK_SOURCE_DIR "/scripts/picture' a_b.wav");
  auto result = dir.run("draw");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "picture: a_b.png\n");
  EXPECT_THAT(dir.read("a_b.svg"), HasSubstr("<text>a_b.wav: 0.20 s</text>"));

  ASSERT_EQ(dir.run_line("python3 '" ORVEK_SOURCE_DIR "/tests/support/read_png.py' a_b.png > a_b.ppm").status, 0);
  const Pixels png = read_ppm(dir.read("a_b.ppm"));
  // The plot areas span the screen from 90 to 1180 pixels across; their
  // borders are the rows dark across most of that.
  const int left = 90, right = 1180;
  std::vector<int> borders;
  for (int y = 0; y < png.height; ++y) {
    int dark = 0;
    for (int x = left + 10; x < right - 10; ++x) dark += png.dark(x, y);
    if (dark > (right - left) * 9 / 10 && (borders.empty() || borders.back() != y - 1)) borders.push_back(y);
  }
  ASSERT_EQ(borders.size(), 4u) << "the top and bottom of the two plots";
  for (std::size_t plot : {0u, 2u}) {
    SCOPED_TRACE(plot == 0 ? "the whole piece" : "the zoom");
    // Inside a plot, clear of the tics, only the trace and the grid.
    int dark = 0;
    for (int y = borders[plot] + 8; y < borders[plot + 1] - 7; ++y) {
      for (int x = left + 10; x <= right - 10; ++x) dark += png.dark(x, y);
    }
    EXPECT_EQ(dark, 0) << "dark pixels (text) inside the plot";
    // Its key is below it: the trace's sample in blue, above the next plot
    // or the bottom of the picture.
    int key = 0;
    const int below_end = plot == 0 ? borders[2] : png.height;
    for (int y = borders[plot + 1] + 2; y < below_end; ++y) {
      for (int x = 0; x < png.width; ++x) key += png.blue(x, y);
    }
    EXPECT_GT(key, 0) << "no key below the plot";
  }
}

// Every script answers --help with the lines that open it, and does
// nothing else: no build, no file.
TEST(Scripts, AnswerHelpAndDoNothingElse) {
  for (const char* script : {"bench", "build-programs", "demo", "fuzz", "install-deps", "lay-out", "picture", "test"}) {
    for (const char* argument : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(script) + " " + argument);
      RunDir dir;
      auto before = dir.list();
      std::string path = ORVEK_SOURCE_DIR "/scripts/" + std::string(script);
      auto result = dir.run_line("'" + path + "' " + argument);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
      std::string opening = read_file(path);
      opening = opening.substr(opening.find('\n') + 3);  // past "#!...\n# "
      EXPECT_THAT(result.output, testing::StartsWith(opening.substr(0, opening.find('\n') + 1)));
      EXPECT_THAT(result.output, HasSubstr("scripts/" + std::string(script)));
      EXPECT_EQ(dir.list(), before);
    }
  }
}

// Only root installs packages: anyone else is told the line to run as root,
// and nothing at all when everything is there.
TEST(InstallDeps, TellsAnOrdinaryUserTheLineToRunAsRoot) {
  if (geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
  struct Case {
    const char* name;
    const char* status_text;  // what the stand-in dpkg-query says of every package
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {"nothing installed", "not-installed", 1,
       "install-deps: this needs packages that are not installed; as root, run:\n"
       "  apt-get install -y --no-install-recommends g++ cmake ninja-build gnuplot-nox\n"},
      {"everything installed", "install ok installed", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    std::string bin = dir.path_of("bin");
    fs::create_directory(bin);
    dir.write_script("bin/dpkg-query", std::string("printf '%s' '") + c.status_text + "'");
    dir.write_script("bin/apt-get", "echo apt-get ran >&2; exit 9");
    // The stand-ins must be reachable for the ordinary user too.
    fs::permissions(fs::path(dir.path()).parent_path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    fs::permissions(dir.path(), fs::perms::all);
    std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
    // A copy, since the source tree may be closed to that user.
    fs::copy_file(ORVEK_SOURCE_DIR "/scripts/install-deps", dir.path_of("install-deps"));
    fs::permissions(dir.path_of("install-deps"), fs::perms::all);
    auto result = dir.run_line("PATH='" + bin + "':\"$PATH\" " + as_user + "./install-deps --picture");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.output, "");
  }
  // An option it does not know is refused, not taken for none.
  RunDir dir;
  fs::copy_file(ORVEK_SOURCE_DIR "/scripts/install-deps", dir.path_of("install-deps"));
  auto result = dir.run_line("./install-deps --bogus");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, "install-deps: no option '--bogus'; see scripts/install-deps --help\n");
}

// scripts/format --check changes nothing and fails naming each production
// file, header or source, that .clang-format would lay out otherwise; the
// tests are not its business. The tree is a copy with files of its own,
// made a git repository since the script asks git for the files.
TEST(Format, CheckNamesEachProductionFileNotLaidOut) {
  if (std::system("command -v clang-format >/dev/null") != 0) GTEST_SKIP() << "clang-format is not installed";
  // scripts/format lists the production files with git, as in a checkout.
  if (std::system("command -v git >/dev/null") != 0) GTEST_SKIP() << "git is not installed";
  const std::string laid_out = "int one();\n";
  const std::string not_laid_out = "int  one( ) ;\n";
  struct Case {
    const char* name;
    const char* file;  // the file laid out wrongly, or "" for none
    int status;
    std::string errors;
  };
  const std::string said = "format: not laid out by .clang-format (scripts/format rewrites them): ";
  const Case cases[] = {
      {"all laid out", "", 0, ""},
      {"a header", "rules/one.h", 1, said + "rules/one.h\n"},
      {"a source", "effects/one.cpp", 1, said + "effects/one.cpp\n"},
      {"a generator's header", "generators/one.h", 1, said + "generators/one.h\n"},
      {"a test", "tests/one.h", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    const std::string tree = dir.path_of("tree");
    fs::create_directory(tree);
    fs::copy(ORVEK_SOURCE_DIR "/scripts", tree + "/scripts", fs::copy_options::recursive);
    fs::copy_file(ORVEK_SOURCE_DIR "/.clang-format", tree + "/.clang-format");
    for (const char* room : {"rules", "effects", "generators", "tests"}) fs::create_directory(tree + "/" + room);
    for (const char* file : {"rules/one.h", "effects/one.cpp", "generators/one.h", "tests/one.h"}) {
      dir.write("tree/" + std::string(file), file == std::string(c.file) ? not_laid_out : laid_out);
    }
    ASSERT_EQ(dir.run_line("cd tree && git init -q && git add -A").status, 0);
    auto result = dir.run_line("cd tree && scripts/format --check");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.output, "");
    if (*c.file) {
      EXPECT_EQ(read_file(tree + "/" + c.file), not_laid_out);
    }
  }
}

}  // namespace
