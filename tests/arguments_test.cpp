// Every program takes no arguments for its work: a person trying one out
// with --help gets a usage, and any other argument is refused, with nothing
// read, written or run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "effects/arguments.h"
#include "rules/names.h"
#include "tests/support/run_dir.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::RunDir;

// Every program of the system, with a word its usage must have.
std::vector<std::pair<std::string, std::string>> every_program() {
  std::vector<std::pair<std::string, std::string>> programs{{"forlen", "zent2.kvl"}, {"lit", "calculzent1.txt"}};
  for (const auto& set : rules::all_sets) {
    std::string set_word = "set " + std::string(set.prefix) + std::to_string(set.voice_count) + " (";
    programs.emplace_back(set.driver().view(), set_word);
    programs.emplace_back(set.header_builder().view(), std::string(set.voice_file(1).view()));
    programs.emplace_back(set.combiner().view(), std::string(set.sample_list(1).view()));
    for (int k = 1; k <= set.voice_count; ++k) {
      programs.emplace_back(set.curve_builder(k).view(), std::string(set.sample_list(k).view()));
    }
  }
  return programs;
}

// The run directory of a whole set (e, 1), with a generator that would note
// it ran, and a started piece that a run would complete.
void lay_out(const RunDir& dir, const std::string& program) {
  dir.add_set_programs({"e", 1});
  if (!dir.exists(program)) dir.add_program(program);
  dir.write_script("ezent1de1", "echo 32768 1 > ezent1de1.kvl; touch ran");
  dir.write("zent2.kvl", "32768 1\n");
  dir.write("calculzent1.txt", "32768 \n");
  dir.write("calculzent2.txt", "32768 \n");
}

TEST(Arguments, HelpAndVersionTellAndDoNothing) {
  for (const auto& [program, word] : every_program()) {
    for (const char* argument : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(program + " " + argument);
      RunDir dir;
      lay_out(dir, program);
      auto before = dir.list();
      auto result = dir.run_line("./" + program + " " + argument);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
      if (std::string(argument) == "--version") {
        EXPECT_EQ(result.output, program + " (orvek) " ORVEK_VERSION "\n");
      } else {
        EXPECT_THAT(result.output, StartsWith("usage: ./" + program + "\n"));
        EXPECT_THAT(result.output, HasSubstr(word));
        EXPECT_THAT(result.output, HasSubstr("man orvek"));
      }
      EXPECT_EQ(dir.list(), before);
    }
  }
}

TEST(Arguments, AnyOtherArgumentIsRefused) {
  for (const auto& [program, word] : every_program()) {
    for (const char* argument : {"-x", "--help --version", "--version --help", "orvek.wav", "''"}) {
      SCOPED_TRACE(program + " " + argument);
      RunDir dir;
      lay_out(dir, program);
      auto before = dir.list();
      auto result = dir.run_line("./" + program + " " + argument);
      EXPECT_EQ(result.status, 2);
      EXPECT_THAT(result.errors, StartsWith(program + ": takes no arguments, not \""));
      EXPECT_THAT(result.errors, testing::EndsWith("\"; see ./" + program + " --help\n"));
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1);
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(dir.list(), before);
    }
  }
}

// The refused argument is quoted as printable ASCII, so that the message
// stays one line a terminal shows as it is.
// Space (0x20) and tilde (0x7e) are the ends of that range.
TEST(Arguments, ARefusedArgumentIsQuotedAsPrintableText) {
  const struct {
    const char* argument;  // as the shell is given it
    const char* quoted;
  } cases[] = {
      {"\"$(printf 'a\\tb\\177c\\033[0m')\"", "a?b?c?[0m"},
      {"'a b'", "a b"},
      {"'~x~'", "~x~"},
      // Up to forty characters are quoted whole, and no more.
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH", "abcdefghijklmnopqrstuvwxyz0123456789ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    RunDir dir;
    dir.add_program("lit");
    auto result = dir.run_line(std::string("./lit ") + c.argument);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, std::string("lit: takes no arguments, not \"") + c.quoted + "\"; see ./lit --help\n");
  }
}

// A usage gives the manual both ways the README does: from the sources, and
// once installed.
TEST(Arguments, AUsageGivesTheManualFromTheSourcesAndInstalled) {
  for (const char* program : {"lit", "forlen", "zent3gimra", "tolvarZent3", "vostrel3", "forlenZent1de3"}) {
    SCOPED_TRACE(program);
    RunDir dir;
    dir.add_program(program);
    auto result = dir.run_line(std::string("./") + program + " --help");
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, HasSubstr("man -l docs/orvek.1"));
    EXPECT_THAT(result.output, HasSubstr("man orvek"));
  }
}

// A process started without a name is no program's; the refusal names the
// system instead, for a program of a set and for lit alike.
TEST(Arguments, AProgramStartedWithoutANameIsRefusedAsOrveks) {
  for (const char* program : {"zent3gimra", "lit"}) {
    SCOPED_TRACE(program);
    RunDir dir;
    dir.add_program(program);
    auto result = dir.run_line(std::string("exec bash -c 'exec -a \"\" ./") + program + "'");
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.errors, StartsWith("orvek: no program of this role is named so; "));
    EXPECT_EQ(dir.list(), std::vector<std::string>{program});
  }
}

// A usage names the programs and files of its set from the first voice's to
// the last's as "first ... last", as the manual does, and a set of one
// voice's alone.
TEST(Arguments, AUsageNamesItsSetsVoicesFirstToLast) {
  const struct {
    const char* program;
    const char* span;
  } cases[] = {
      {"zent3gimra", "the voice generators ./zent1de3 ... ./zent3de3;"},
      {"zent3gimra", "the curve builders ./forlenZent1de3 ... ./forlenZent3de3;"},
      {"tolvarZent3", "(zent1de3.kvl ... zent3de3.kvl)"},
      {"vostrel3", "the sample lists calculzent1de3.txt ... calculzent3de3.txt\n"},
      {"zent10gimra", "the voice generators ./zent1de10 ... ./zent10de10;"},
      {"ezent1gimra", "the voice generators ./ezent1de1;"},
      {"ezent1gimra", "the curve builders ./eforlenZent1de1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.span);
    RunDir dir;
    dir.add_program(c.program);
    auto result = dir.run_line("./" + std::string(c.program) + " --help");
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, HasSubstr(c.span));
  }
}

// A set is named by its word, its prefix and its count of voices, "voice"
// for one alone.
TEST(Arguments, ASetIsNamedWithItsPrefixAndCountOfVoices) {
  const struct {
    const char* prefix;
    int voices;
    const char* label;
  } cases[] = {
      {"e", 1, "the set e1 (prefix e, 1 voice)"},
      {"", 1, "the set 1 (no prefix, 1 voice)"},
      {"", 2, "the set 2 (no prefix, 2 voices)"},
      {"e", 2, "the set e2 (prefix e, 2 voices)"},
      {"e", 10, "the set e10 (prefix e, 10 voices)"},
  };
  for (const auto& c : cases) EXPECT_EQ(effects::set_label(c.prefix, c.voices), c.label);
}

// The manual renders without a warning, for the version built, and names
// every driver of the table's sets and every file a run leaves.
TEST(Manual, RendersWithoutWarningsAndNamesEverySetAndFile) {
  RunDir dir;
  const std::string page = ORVEK_SOURCE_DIR "/docs/orvek.1";
  auto result = dir.run_line("MANWIDTH=80 man --warnings -E UTF-8 -l '" + page + "'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_THAT(result.output, HasSubstr("orvek " ORVEK_VERSION));
  for (std::size_t i = 0; i < rules::table_set_count; ++i) {
    const auto& set = rules::all_sets[i];
    EXPECT_THAT(result.output, HasSubstr("./" + std::string(set.driver().view()) + "\n"));
  }
  for (const auto& name : {rules::output_file, rules::piece_start, rules::header_summary,
                           rules::header_template}) {
    EXPECT_THAT(result.output, HasSubstr(std::string(name.view()) + "\n"));
  }
  for (const char* section : {"VOICE FILES", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"}) {
    EXPECT_THAT(result.output, HasSubstr("\n" + std::string(section) + "\n"));
  }
}

// The plain-text manual, for machines without man, is the page as man
// shows it: rendered again here, it is the same byte for byte.
TEST(Manual, ItsPlainTextIsThePageAsManShowsIt) {
  RunDir dir;
  const std::string docs = ORVEK_SOURCE_DIR "/docs/";
  auto result = dir.run_line("LC_ALL=C MANWIDTH=80 man -l '" + docs + "orvek.1' | col -bx");
  ASSERT_EQ(result.status, 0) << result.errors;
  std::ifstream text(docs + "orvek.txt", std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(result.output == kept) << "docs/orvek.txt is not the page as it stands: run docs/make-text-manual";
}

}  // namespace
