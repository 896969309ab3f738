// Whole runs of every set through its pipeline driver, with our example
// voice generators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "rules/transition.h"
#include "generators/score.h"
#include "rules/names.h"
#include "rules/voice_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/sinks.h"

namespace {

using rules::Set;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::RunDir;

// Lays out a run directory with every program of the set and its generators.
std::vector<std::string> add_set(const RunDir& dir, const Set& set) {
  dir.add_set_programs(set);
  std::vector<std::string> names = testing_support::programs_of(set);
  for (int k = 1; k <= set.voice_count; ++k) {
    dir.add_generator(set.voice_generator(k).view());
    names.emplace_back(set.voice_generator(k).view());
  }
  return names;
}

// The samples of the set's piece, from our generators' pairs drawn here by
// the plain statement of the transition and summed step by step, so that a
// fault in the programs' own drawing or summing cannot hide in the expected
// piece.
std::string expected_samples(const Set& set) {
  std::vector<std::vector<std::int32_t>> lists;
  for (int k = 1; k <= set.voice_count; ++k) {
    testing_support::VectorSink sink;
    std::int32_t prev = 0;
    for (const auto& pair : generators::voice_pairs(set.prefix, set.voice_count, k)) {
      rules::draw_transition_plain(prev, pair.amp, pair.n, sink, std::numeric_limits<std::int64_t>::max());
      prev = pair.amp;
    }
    lists.push_back(std::move(sink.samples));
    EXPECT_EQ(lists.back().size(), lists.front().size()) << "voice " << k;
  }
  std::string bytes;
  for (std::size_t j = 0; j < lists[0].size(); ++j) {
    long sum = 0;
    for (const auto& list : lists) sum += list[j];
    long sample = sum - (set.voice_count - 1) * 32768L - 32768;
    EXPECT_TRUE(sample >= -32768 && sample <= 32767) << "step " << j;
    bytes += static_cast<char>(sample & 0xff);
    bytes += static_cast<char>((sample >> 8) & 0xff);
  }
  return bytes;
}

std::string read_with_python(const RunDir& dir, const std::string& file) {
  std::string command = "python3 '" ORVEK_SOURCE_DIR "/tests/support/read_wav.py' '" + dir.path_of(file) + "'";
  std::string printed;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) printed += buffer;
    pclose(pipe);
  }
  return printed;
}

TEST(Driver, PlaysEverySetFromItsGeneratorsToOneWavFile) {
  for (const auto& set : rules::all_sets) {
    SCOPED_TRACE(set.driver().c_str());
    RunDir dir;
    std::vector<std::string> kept = add_set(dir, set);
    auto result = dir.run(set.driver().view());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, "");

    std::string wav = dir.read("orvek.wav");
    std::string samples = expected_samples(set);
    EXPECT_EQ(wav.substr(0, 44), dir.read("tolvarbase.wav"));
    EXPECT_TRUE(wav.substr(44) == samples) << wav.size() - 44 << " bytes of samples, expected "
                                            << samples.size();
    EXPECT_EQ(dir.read("tolvar.txt"), std::to_string(samples.size() / 2));
    std::string frames = std::to_string(samples.size() / 2);
    EXPECT_EQ(read_with_python(dir, "orvek.wav"), "1 2 44100 " + frames + " " + frames + "\n");

    kept.insert(kept.end(), {"orvek.wav", "tolvar.txt", "tolvarbase.wav"});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.list(), kept);
    EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
  }
}

// The opener is the run's last step: what it sees is the finished run, the
// piece whole under its name and no voice file, sample list, started piece
// or temporary file left beside it.
TEST(Driver, OpensThePieceOnlyOnceTheIntermediatesAreGone) {
  for (const Set& set : {Set{"", 3}, Set{"e", 1}}) {
    SCOPED_TRACE(set.driver().c_str());
    RunDir dir;
    std::vector<std::string> seen_by_then = add_set(dir, set);
    // The stand-in opener notes the names in the directory and the bytes of
    // the piece at the moment it runs.
    dir.write("../bin/xdg-open", "#!/bin/sh\nls -A > ../seen.txt\ncat orvek.wav > ../seen.wav\n", true);
    auto result = dir.run(set.driver().view());
    ASSERT_EQ(result.status, 0) << result.errors;
    // The driver still holds the directory while its last step runs.
    seen_by_then.insert(seen_by_then.end(), {"orvek.lock", "orvek.wav", "tolvar.txt", "tolvarbase.wav"});
    std::sort(seen_by_then.begin(), seen_by_then.end());
    std::vector<std::string> seen;
    std::istringstream names(dir.read("../seen.txt"));
    for (std::string name; std::getline(names, name);) seen.push_back(name);
    EXPECT_EQ(seen, seen_by_then);
    EXPECT_TRUE(dir.read("../seen.wav") == dir.read("orvek.wav"));
    EXPECT_EQ(dir.read("../seen.wav").substr(0, 44), dir.read("tolvarbase.wav"));
  }
}

TEST(Driver, ASecondRunReplacesTheOutput) {
  RunDir dir;
  add_set(dir, {"e", 1});
  ASSERT_EQ(dir.run("ezent1gimra").status, 0);
  std::string first = dir.read("orvek.wav");
  ASSERT_EQ(dir.run("ezent1gimra").status, 0);
  EXPECT_TRUE(dir.read("orvek.wav") == first);
  EXPECT_EQ(dir.opener_calls().size(), 2u);
}

struct BrokenRun {
  const char* name;
  const char* generator_2;  // script body, or nullptr for none
  std::string errors;       // the whole of stderr
  bool finishable;          // whether the combiner, run by hand, makes the piece of what is there
};

// A step that fails never stops the steps that do not need what it left
// out. Each mistake is told once, and what follows from it once more, by the
// driver. No piece replaces the last one when any step failed: the last
// complete piece stays, with what this run made for a look, and where every
// voice was made, the combiner run by hand makes the piece of them.
TEST(Driver, ReportsEveryFailingStepOnceAndRunsTheRest) {
  const std::string no_piece =
      "zent3gimra: without a new zent2de3.kvl there is no piece; orvek.wav is left as it was\n";
  const std::string not_replaced =
      "zent3gimra: orvek.wav is left as it was, since a step failed; ./vostrel3 makes the piece from what is there\n";
  const BrokenRun cases[] = {
      {"missing generator", nullptr, "tolvarZent3: there is no zent2de3 in this directory\n" + no_piece, false},
      {"failing generator", "exit 3", "tolvarZent3: ./zent2de3 failed with status 3\n" + no_piece, false},
      {"generator writing nothing", "true", "tolvarZent3: zent2de3 wrote no zent2de3.kvl\n" + no_piece, false},
      {"generator writing text", "echo 32768 1 oops > zent2de3.kvl",
       "forlenZent2de3: zent2de3.kvl:1: not a number: \"oops\"\n" + not_replaced, true},
      {"generator failing after its voice", "echo 32768 1 > zent2de3.kvl; exit 3",
       "tolvarZent3: ./zent2de3 failed with status 3\n" + not_replaced, true},
      {"generator killed after its voice", "echo 32768 1 > zent2de3.kvl; kill -KILL $$",
       "tolvarZent3: ./zent2de3 was killed by signal 9 (Killed)\n" + not_replaced, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    add_set(dir, {"", 3});
    ASSERT_EQ(dir.run("zent3gimra").status, 0);
    const std::string last_piece = dir.read("orvek.wav");
    std::filesystem::create_hard_link(dir.path_of("orvek.wav"), dir.path_of("last.wav"));
    std::filesystem::remove(dir.path_of("zent2de3"));
    if (c.generator_2) dir.write_script("zent2de3", c.generator_2);
    auto result = dir.run("zent3gimra");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(dir.read("orvek.wav"), last_piece);
    EXPECT_EQ(dir.read("last.wav"), last_piece);
    EXPECT_TRUE(dir.exists("zent1de3.kvl"));
    EXPECT_TRUE(dir.exists("calculzent1de3.txt"));
    EXPECT_EQ(dir.exists("orvek.wav.start"), c.finishable);
    EXPECT_EQ(dir.opener_calls().size(), 1u);
    if (!c.finishable) continue;
    auto by_hand = dir.run("vostrel3");
    EXPECT_EQ(by_hand.status, 0);
    // Voice 2 is now at most one sample, held to the end: another piece, as long.
    const std::size_t short_by = (last_piece.size() - 44) / 2 - 1;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(short_by) / 44100);  // 44,100 a second
    EXPECT_EQ(by_hand.errors, "vostrel3: zent2de3 ends " + std::to_string(short_by) + " samples (" + seconds +
                                  ") before zent1de3; its last sample, 32768, is held\n");
    std::string piece = dir.read("orvek.wav");
    EXPECT_EQ(piece.substr(0, 44), dir.read("tolvarbase.wav"));
    EXPECT_EQ(piece.size(), last_piece.size());
    EXPECT_FALSE(piece == last_piece);
    EXPECT_EQ(dir.read("last.wav"), last_piece);
    EXPECT_EQ(dir.opener_calls().size(), 2u);
  }
}

// Voices that are not there are named once each by the header builder, and
// once together by the driver, whichever they are; no step that needs them runs.
TEST(Driver, NamesTheMissingVoicesTogetherOnce) {
  RunDir dir;
  add_set(dir, {"", 3});
  for (const char* generator : {"zent1de3", "zent3de3"}) {
    std::filesystem::remove(dir.path_of(generator));
    dir.write_script(generator, "true");
  }
  auto result = dir.run("zent3gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "tolvarZent3: zent1de3 wrote no zent1de3.kvl\n"
            "tolvarZent3: zent3de3 wrote no zent3de3.kvl\n"
            "zent3gimra: without a new zent1de3.kvl and a new zent3de3.kvl there is no piece; orvek.wav is left as "
            "it was\n");
  EXPECT_FALSE(dir.exists("orvek.wav"));
  EXPECT_TRUE(dir.opener_calls().empty());
}

// Without a new header template there is nothing to start the piece from,
// and a start an earlier run left would give the combiner a header this run
// did not make: it goes, and the last piece stays.
TEST(Driver, DropsAnEarlierStartWhenThereIsNoTemplate) {
  RunDir dir;
  add_set(dir, {"e", 1});
  ASSERT_EQ(dir.run("ezent1gimra").status, 0);
  const std::string last_piece = dir.read("orvek.wav");
  dir.write("orvek.wav.start", last_piece.substr(0, 44));
  std::filesystem::remove(dir.path_of("etolvarZent1"));
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "an earlier run's template" : "no template");
    if (!stale) std::filesystem::remove(dir.path_of("tolvarbase.wav"));
    dir.write_script("etolvarZent1", "./ezent1de1");
    auto result = dir.run("ezent1gimra");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "ezent1gimra: without a new tolvarbase.wav there is no piece; orvek.wav is left as it was\n");
    EXPECT_FALSE(dir.exists("orvek.wav.start"));
    EXPECT_EQ(dir.read("orvek.wav"), last_piece);
    EXPECT_EQ(dir.opener_calls().size(), 1u);
    dir.write("tolvarbase.wav", last_piece.substr(0, 44));
    dir.write("orvek.wav.start", last_piece.substr(0, 44));
  }
}

// Only this run's template tells how large its piece is: an earlier run's,
// announcing a piece far larger than the free space, is no reason to refuse
// it for room; the run fails for want of a new template.
TEST(Driver, JudgesTheRoomByThisRunsTemplateAlone) {
  RunDir dir;
  add_set(dir, {"e", 1});
  // A million samples need about 7 MB for the list; 1 MB is free.
  dir.write("tolvarbase.wav", testing_support::header_of(1000000));
  dir.write_script("etolvarZent1", "./ezent1de1");
  // Asked no free space, the helper traces the driver to its end, where the
  // leak checker of a sanitizer build cannot run.
  auto result =
      dir.run_line("ASAN_OPTIONS=detect_leaks=0 '" ORVEK_BINARY_DIR "/tests/free-space' 1000000 ./ezent1gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "ezent1gimra: without a new tolvarbase.wav there is no piece; orvek.wav is left as it was\n");
}

// A start that cannot be written leaves the combiner nothing of this run to
// complete: it must not run, since by hand it would add this run's lists to
// the last piece.
TEST(Driver, RunsNoCombinerWhenTheStartCannotBeWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"orvek.wav.start", "orvek.wav.start is not a regular file"},
      {"orvek.wav.start.part", "cannot remove the stale orvek.wav.start.part: Is a directory"},
  };
  for (const auto& [folder, failure] : cases) {
    SCOPED_TRACE(folder);
    RunDir dir;
    add_set(dir, {"e", 1});
    ASSERT_EQ(dir.run("ezent1gimra").status, 0);
    const std::string last_piece = dir.read("orvek.wav");
    dir.write_script("ezent1de1", "printf '32768 1\\n40000 9\\n' > ezent1de1.kvl; mkdir " + std::string(folder));
    auto result = dir.run("ezent1gimra");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "ezent1gimra: " + std::string(failure) +
                                 "\nezent1gimra: orvek.wav is left as it was, since a step failed; ./evostrel1 makes "
                                 "the piece from what is there\n");
    EXPECT_EQ(dir.read("orvek.wav"), last_piece);
    EXPECT_TRUE(dir.exists("ecalculzent1de1.txt"));
    EXPECT_EQ(dir.opener_calls().size(), 1u);
  }
}

// A voice file the curve builder cannot read leaves an earlier run's list
// as it was; that list must not play in this run's piece.
TEST(Driver, PlaysNoListAnEarlierRunLeft) {
  RunDir dir;
  add_set(dir, {"", 3});
  for (const char* name : {"zent1de3", "zent3de3"}) {
    dir.write_script(name, std::string("printf '32768 1\\n40000 99\\n' > ") + name + ".kvl");
  }
  dir.write_script("zent2de3", "rm -rf zent2de3.kvl; mkdir zent2de3.kvl");
  const std::string stale = "60000 \n60000 \n60000 \n";
  dir.write("calculzent2de3.txt", stale);
  auto result = dir.run("zent3gimra");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "forlenZent2de3: zent2de3.kvl is not a regular file\n"
            "zent3gimra: without a new calculzent2de3.txt there is no piece; orvek.wav is left as it was\n");
  EXPECT_FALSE(dir.exists("orvek.wav"));
  EXPECT_EQ(dir.read("calculzent2de3.txt"), stale);
  EXPECT_TRUE(dir.opener_calls().empty());
}

// A driver started where its set's programs are not refuses at once, in one
// line, and writes nothing.
TEST(Driver, RefusesADirectoryWithoutTheSetsPrograms) {
  struct Case {
    const char* driver;
    std::vector<std::string> removed;
    std::string error;
    const char* folder = nullptr;  // a folder put under a program's name
  };
  const Case cases[] = {
      {"ezent1gimra", {"etolvarZent1"},
       "ezent1gimra: this is no run directory of the set e1 (prefix e, 1 voice): etolvarZent1 is not here; "
       "make one with scripts/lay-out e1 DIR\n"},
      {"zent10gimra",
       {"tolvarZent10", "vostrel10", "forlenZent1de10", "forlenZent2de10", "forlenZent3de10", "forlenZent4de10",
        "forlenZent5de10", "forlenZent6de10", "forlenZent7de10", "forlenZent8de10", "forlenZent9de10",
        "forlenZent10de10"},
       "zent10gimra: this is no run directory of the set 10 (no prefix, 10 voices): tolvarZent10, vostrel10, "
       "forlenZent1de10, forlenZent2de10 and 8 more are not here; make one with scripts/lay-out 10 DIR\n"},
      {"zent3gimra", {"tolvarZent3", "vostrel3", "forlenZent1de3", "forlenZent2de3"},
       "zent3gimra: this is no run directory of the set 3 (no prefix, 3 voices): tolvarZent3, vostrel3, "
       "forlenZent1de3 and forlenZent2de3 are not here; make one with scripts/lay-out 3 DIR\n"},
      {"zent3gimra", {"vostrel3", "forlenZent3de3"},
       "zent3gimra: this is no run directory of the set 3 (no prefix, 3 voices): vostrel3 and forlenZent3de3 "
       "are not here; make one with scripts/lay-out 3 DIR\n"},
      // A copy without its run bit is no program the driver can run.
      {"ezent1gimra", {},
       "ezent1gimra: this is no run directory of the set e1 (prefix e, 1 voice): evostrel1 is not here; "
       "make one with scripts/lay-out e1 DIR\n"},
      // Nor is a folder under its name, though a folder can be searched.
      {"ezent1gimra", {"evostrel1"},
       "ezent1gimra: this is no run directory of the set e1 (prefix e, 1 voice): evostrel1 is not here; "
       "make one with scripts/lay-out e1 DIR\n",
       "evostrel1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    RunDir dir;
    const std::string driver = c.driver;
    add_set(dir, driver == "ezent1gimra" ? Set{"e", 1} : driver == "zent3gimra" ? Set{"", 3} : Set{"", 10});
    for (const auto& name : c.removed) std::filesystem::remove(dir.path_of(name));
    if (c.folder) std::filesystem::create_directory(dir.path_of(c.folder));
    if (c.removed.empty()) std::filesystem::permissions(dir.path_of("evostrel1"), std::filesystem::perms::owner_read);
    auto before = dir.list();
    auto result = dir.run(c.driver);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, c.error);
    EXPECT_EQ(dir.list(), before);
    EXPECT_TRUE(dir.opener_calls().empty());
  }
}

// A driver started where no run of its belongs says where it does, and
// writes nothing there: by its path from another directory (the fix is to go
// to its own), or in the folder of the built programs.
TEST(Driver, SaysWhereItsRunBelongs) {
  {
    RunDir dir;
    std::filesystem::create_directory(dir.path_of("trio"));
    for (const auto& program : testing_support::programs_of(Set{"", 3})) {
      std::filesystem::copy_file(ORVEK_PROGRAM_DIR "/" + program, dir.path_of("trio/" + program));
    }
    auto before = dir.list();
    // By a relative path and by its absolute one, the folder as it was typed.
    for (const std::string& folder : {std::string("./trio"), dir.path_of("trio")}) {
      SCOPED_TRACE(folder);
      auto result = dir.run_line(folder + "/zent3gimra");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.errors,
                "zent3gimra: this is no run directory of the set 3 (no prefix, 3 voices); its own folder is: "
                "cd " + folder + " && ./zent3gimra\n");
      EXPECT_EQ(dir.list(), before);
    }
  }
  {
    // Started by its absolute path in its own folder, the driver is where
    // its run belongs, and plays.
    RunDir dir;
    add_set(dir, Set{"e", 1});
    auto result = dir.run_line(dir.path_of("ezent1gimra"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(dir.exists("orvek.wav"));
  }
  {
    RunDir dir;
    add_set(dir, Set{"e", 1});
    std::filesystem::copy_file(ORVEK_PROGRAM_DIR "/orvek-names", dir.path_of("orvek-names"));
    auto before = dir.list();
    auto result = dir.run("ezent1gimra");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "ezent1gimra: this is the folder of the built programs, not a run directory of the "
                             "set e1 (prefix e, 1 voice): make one with scripts/lay-out e1 DIR\n");
    EXPECT_EQ(dir.list(), before);
  }
  {
    // The built programs' folder holds the program orvek-names; a folder
    // of that name in a run directory is none, and the run plays.
    RunDir dir;
    add_set(dir, Set{"e", 1});
    std::filesystem::create_directory(dir.path_of("orvek-names"));
    auto result = dir.run("ezent1gimra");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(dir.exists("orvek.wav"));
  }
}

struct MistakenSet {
  const char* name;
  const char* voices[3];  // the voice files of zent1de3 … zent3de3
  std::vector<std::string> warnings;
};

// The first mistakes of a generator writer each get a line of their own,
// and the run still succeeds.
TEST(Driver, WarnsOfTheCommonMistakesOfGeneratorWriters) {
  const MistakenSet cases[] = {
      {"equally long voices", {"32768 1\\n40000 99\\n", "32768 1\\n30000 99\\n", "32768 1\\n32768 50\\n32768 49\\n"}, {}},
      {"a shorter voice", {"32768 1\\n32768 22100\\n", "32768 1\\n33000 50\\n", "32768 1\\n32768 22100\\n"},
       {"vostrel3: zent2de3 ends 22050 samples (0.50 s) before zent1de3; its last sample, 32996, is held\n"}},
      {"a longer voice", {"32768 1\\n32768 99\\n", "32768 1\\n32768 99\\n", "32768 1\\n32768 199\\n"},
       {"vostrel3: zent3de3 goes on 100 samples (2.3 ms) after zent1de3 ends; they are left out\n"}},
      {"a voice that climbs from 0", {"32768 1\\n32768 99\\n", "32768 100\\n", "32768 1\\n32768 99\\n"},
       {testing_support::from_zero_warning("forlenZent2de3", "zent2de3.kvl")}},
      {"an empty voice 1", {"", "32768 1\\n", "32768 1\\n"},
       {"tolvarZent3: zent1de3.kvl has no samples; the piece will be empty\n",
        "vostrel3: zent2de3 goes on 1 sample (0.023 ms) after zent1de3 ends; they are left out\n",
        "vostrel3: zent3de3 goes on 1 sample (0.023 ms) after zent1de3 ends; they are left out\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    add_set(dir, {"", 3});
    for (int k = 1; k <= 3; ++k) {
      std::string name = "zent" + std::to_string(k) + "de3";
      dir.write_script(name, std::string("printf '") + c.voices[k - 1] + "' > " + name + ".kvl");
    }
    auto result = dir.run("zent3gimra");
    EXPECT_EQ(result.status, 0);
    std::string expected;
    for (const auto& warning : c.warnings) expected += warning;
    EXPECT_EQ(result.errors, expected);
    EXPECT_THAT(dir.opener_calls(), ElementsAre("orvek.wav"));
  }
}

// Our generators' promises, checked over the pairs they write.
TEST(ExampleGenerators, OpenAtTheZeroLineWithEquallyLongVoicesThatCannotClip) {
  for (const auto& set : rules::all_sets) {
    SCOPED_TRACE(set.driver().c_str());
    long long length = -1;
    int loudest_sum = 0;
    for (int k = 1; k <= set.voice_count; ++k) {
      auto pairs = generators::voice_pairs(set.prefix, set.voice_count, k);
      ASSERT_FALSE(pairs.empty());
      EXPECT_EQ(pairs.front().amp, 32768);
      EXPECT_EQ(pairs.front().n, 1);
      long long samples = 0;
      for (const auto& pair : pairs) {
        EXPECT_TRUE(pair.n >= 2 || &pair == &pairs.front()) << "a count of one jumps";
        EXPECT_LE(std::abs(pair.amp - 32768), generators::peak_amplitude(set.prefix, set.voice_count, k));
        samples += rules::samples_for_count(pair.n);
      }
      if (length < 0) length = samples;
      EXPECT_EQ(samples, length) << "voice " << k;

      // The piece ends gently: the swings fade out over its last tenths of a
      // second, and the last pair rests on the zero line from the zero line,
      // so the last sample is silence itself.
      ASSERT_GE(pairs.size(), 3u);
      EXPECT_EQ(pairs.back().amp, 32768);
      EXPECT_EQ(pairs[pairs.size() - 2].amp, 32768);
      int loudest = 0, loudest_at_the_end = 0;
      long long at = 0;
      for (const auto& pair : pairs) {
        at += rules::samples_for_count(pair.n);
        loudest = std::max(loudest, std::abs(pair.amp - 32768));
        if (at > samples - 4410) loudest_at_the_end = std::max(loudest_at_the_end, std::abs(pair.amp - 32768));
      }
      EXPECT_LT(loudest_at_the_end, loudest / 3) << "voice " << k << " does not fade out";
      loudest_sum += generators::peak_amplitude(set.prefix, set.voice_count, k);
    }
    EXPECT_GT(length, 3 * 44100);
    EXPECT_LT(loudest_sum, 32767);
  }
}

}  // namespace
