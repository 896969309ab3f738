// The naming rule: the names of a set's programs and files, and the role and
// set a program's name tells.
#include <gtest/gtest.h>

#include <utility>

#include "rules/names.h"

namespace {

constexpr rules::Set plain3{"", 3};

TEST(Names, AreFormedWithPlainDecimalIndices) {
  constexpr rules::Set e10{"e", 10};
  static_assert(e10.voice_file(10) == "ezent10de10.kvl");
  static_assert(e10.sample_list(10) == "ecalculzent10de10.txt");
  static_assert(e10.curve_builder(10) == "eforlenZent10de10");
  static_assert(rules::command_for(e10.header_builder()) == "./etolvarZent10");
  static_assert(plain3.voice_generator(2) == "zent2de3");
  static_assert(plain3.combiner() == "vostrel3");
  static_assert(plain3.driver() == "zent3gimra");
  static_assert(rules::Set{"e", 1}.driver() == "ezent1gimra");
  const auto lists = rules::for_each_voice(3, [](int k) { return plain3.sample_list(k); });
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_TRUE(lists[0] == "calculzent1de3.txt" && lists[2] == "calculzent3de3.txt");
}

struct NamedProgram {
  const char* name;
  bool named;  // whether the rule gives it a program of a set
  rules::Role role;
  const char* prefix;
  int voices;
  int voice;
};

// A program learns its set and voice from its name, by the rule: [e]zentNgimra,
// [e]tolvarZentN, [e]vostrelN, [e]forlenZentKdeN, [e]zentKdeN, N from 1 to
// 256 and K from 1 to N, in plain decimal.
TEST(Names, AProgramIsTheRoleAndSetItsNameTells) {
  using rules::Role;
  const NamedProgram cases[] = {
      {"zent10gimra", true, Role::driver, "", 10, 0},
      {"ezent1gimra", true, Role::driver, "e", 1, 0},
      {"etolvarZent200", true, Role::header_builder, "e", 200, 0},
      {"vostrel256", true, Role::combiner, "", 256, 0},
      {"forlenZent37de37", true, Role::curve_builder, "", 37, 37},
      {"eforlenZent1de256", true, Role::curve_builder, "e", 256, 1},
      {"zent2de3", true, Role::voice_generator, "", 3, 2},
      {"ezent200de200", true, Role::voice_generator, "e", 200, 200},
      {"zent2de03", false, Role::driver, "", 0, 0}, {"zent02de3", false, Role::driver, "", 0, 0}, {"Zent2de3", false, Role::driver, "", 0, 0}, {"zetn2de3", false, Role::driver, "", 0, 0},
      {"zent2de3.txt", false, Role::driver, "", 0, 0}, {"zent2de3 ", false, Role::driver, "", 0, 0}, {"zent4de3", false, Role::driver, "", 0, 0}, {"zent0de3", false, Role::driver, "", 0, 0},
      {"vostrel257", false, Role::driver, "", 0, 0}, {"vostrel0", false, Role::driver, "", 0, 0}, {"vostrel", false, Role::driver, "", 0, 0}, {"forlenZent1de", false, Role::driver, "", 0, 0},
      {"ezent1gimrax", false, Role::driver, "", 0, 0}, {"eezent1gimra", false, Role::driver, "", 0, 0}, {"forlen", false, Role::driver, "", 0, 0}, {"lit", false, Role::driver, "", 0, 0}, {"", false, Role::driver, "", 0, 0},
      {"tolvarZent1000", false, Role::driver, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = rules::program_named(c.name);
    ASSERT_EQ(program.has_value(), c.named);
    if (!c.named) continue;
    EXPECT_EQ(program->role, c.role);
    EXPECT_EQ(program->set.prefix, c.prefix);
    EXPECT_EQ(program->set.voice_count, c.voices);
    EXPECT_EQ(program->voice, c.voice);
    EXPECT_EQ(program->name(), c.name) << "the name the rule forms again";
  }
  EXPECT_EQ(rules::set_named("e200")->voice_count, 200);
  EXPECT_FALSE(rules::set_named("e257"));
  EXPECT_FALSE(rules::set_named("010"));
  EXPECT_FALSE(rules::set_named("x3"));
}

// The files a run makes and keeps, as the README names them, and the header
// builder's files, which all begin with tolvar; a name without a dot, or
// another program's file, is none of them.
TEST(Names, TellTheFilesOfARun) {
  const std::pair<const char*, bool> cases[] = {
      {"zent2de3.kvl", true},     {"calculzent2de3.txt", true}, {"ecalculzent1de1.txt", true},
      {"tolvar.txt", true},       {"tolvarbase.wav", true},     {"tolvarZent3.txt", true},
      {"orvek.wav", true},        {"orvek.wav.start", true},    {"orvek.wav.part", true},
      {"orvek.lock", true},       {"tolvarZent3", false},       {"zent3gimra", false},
      {"notes.txt", false},       {"song.mid", false},          {"", false},
  };
  for (const auto& [name, of_a_run] : cases) EXPECT_EQ(rules::is_file_of_a_run(name), of_a_run) << name;
}

}  // namespace
