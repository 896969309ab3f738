// The names of every program and file of the system.
//
// A set is a prefix (empty or "e") and a voice count N; every program and file
// of a set carries both. The naming rule is stated here once: a program of a
// role learns its set and voice from the name it is started by
// (program_named()), and the build and the scripts ask the same rule through
// orvek-names (tools/orvek_names.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rules {

// A program or file name of at most 31 characters, formed at compile time.
class Name {
 public:
  constexpr Name() = default;

  // The parts joined in order; an int part is written in decimal.
  template <class... Parts>
  constexpr explicit Name(const Parts&... parts) {
    (append(parts), ...);
  }

  constexpr const char* c_str() const { return text_; }
  constexpr std::string_view view() const { return {text_, size_}; }
  constexpr bool operator==(std::string_view other) const { return view() == other; }

 private:
  constexpr void append(std::string_view part) {
    for (char c : part) text_[size_++] = c;  // a longer name fails to compile
  }
  constexpr void append(const Name& part) { append(part.view()); }
  constexpr void append(int number) {
    char digits[10] = {};
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0);
    while (count > 0) text_[size_++] = digits[--count];
  }

  char text_[32] = {};
  std::size_t size_ = 0;
};

// The most samples a run draws per voice: with the 44-byte header, two bytes
// a sample fill a WAV file's 32-bit size.
inline constexpr std::int64_t most_samples = (0xFFFFFFFFll - 44) / 2;
static_assert(most_samples == 2147483625);

// The command line that starts program `name` from the working directory.
constexpr Name command_for(const Name& name) { return Name("./", name); }

// The words that more than one name holds.
inline constexpr std::string_view voice_file_ending = ".kvl";
inline constexpr std::string_view sample_list_word = "calculzent";
inline constexpr std::string_view header_word = "tolvar";
// A file is written under its name and this ending, then renamed onto it.
inline constexpr std::string_view temporary_ending = ".part";

// Files shared by every set.
inline constexpr Name output_file{"orvek.wav"};
inline constexpr Name header_summary{header_word, ".txt"};
inline constexpr Name header_template{header_word, "base.wav"};
// The desktop's opener, which opens the piece in the user's player.
inline constexpr Name opener{"xdg-open"};
inline constexpr Name opener_command{opener, " ", output_file};
// The piece a driver has started: the header template, to which the
// combiner appends the samples. orvek.wav itself only ever holds a complete
// piece.
inline constexpr Name piece_start{output_file, ".start"};
// The file whose lock says that a run is going on in the directory.
inline constexpr Name run_lock{"orvek.lock"};
// The program the build makes beside the others, for the scripts.
inline constexpr Name names_program{"orvek-names"};

// A curve builder and the two files it turns one into the other.
struct CurveMember {
  Name program;
  Name voice_file;
  Name sample_list;
};

// The two-voice naming, outside the sets. Only zent2.kvl has a curve builder
// of its own; calculzent1.txt and calculzent3.txt come from outside.
inline constexpr CurveMember two_voice_member{Name("forlen"), Name("zent2.kvl"), Name("calculzent2.txt")};
inline constexpr Name two_voice_reader{"lit"};
inline constexpr Name two_voice_list_1{"calculzent1.txt"};
inline constexpr Name two_voice_list_2{"calculzent2.txt"};

struct Set {
  std::string_view prefix;
  int voice_count;

  // Voice k is 1 … voice_count.
  constexpr Name voice_generator(int k) const { return Name(prefix, "zent", k, "de", voice_count); }
  constexpr Name voice_file(int k) const { return Name(voice_generator(k), voice_file_ending); }
  constexpr Name sample_list(int k) const { return Name(prefix, sample_list_word, k, "de", voice_count, ".txt"); }
  constexpr Name curve_builder(int k) const { return Name(prefix, "forlenZent", k, "de", voice_count); }
  constexpr CurveMember member(int k) const { return {curve_builder(k), voice_file(k), sample_list(k)}; }
  constexpr Name header_builder() const { return Name(prefix, "tolvarZent", voice_count); }
  constexpr Name combiner() const { return Name(prefix, "vostrel", voice_count); }
  constexpr Name driver() const { return Name(prefix, "zent", voice_count, "gimra"); }
  // The set as a word, [e]N, as set_named() reads it and the scripts take it.
  constexpr Name word() const { return Name(prefix, voice_count); }
};

// The most voices a set has. Every set [e]N with N from 1 to it exists: its
// programs are the programs of every other set under the names of its own.
inline constexpr int most_voices = 256;

// How the names are formed, for a line that refuses one.
inline constexpr std::string_view naming_rule =
    "a program of orvek is named [e]zentNgimra, [e]tolvarZentN, [e]vostrelN or [e]forlenZentKdeN "
    "(a voice generator [e]zentKdeN), N from 1 to 256 and K from 1 to N, or forlen or lit";

// What a program of a set does.
enum class Role { driver, header_builder, curve_builder, combiner, voice_generator };

// A program of a set, as its name tells it.
struct Program {
  Role role;
  Set set;
  int voice = 0;  // 1 … N for a curve builder and a voice generator, else 0

  constexpr Name name() const {
    switch (role) {
      case Role::driver: return set.driver();
      case Role::header_builder: return set.header_builder();
      case Role::combiner: return set.combiner();
      case Role::curve_builder: return set.curve_builder(voice);
      case Role::voice_generator: return set.voice_generator(voice);
    }
    return {};
  }
};

namespace naming {

// A count or index as names write it: decimal, no leading zero, 1 … most.
constexpr bool take_number(std::string_view& text, int most, int& number) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 3 || text[0] == '0') return false;
  number = 0;
  for (std::size_t i = 0; i < digits; ++i) number = number * 10 + (text[i] - '0');
  text.remove_prefix(digits);
  return number <= most;
}

constexpr bool take_word(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

}  // namespace naming

// The set [e]N a name such as "e200" or "10" names, or nothing.
constexpr std::optional<Set> set_named(std::string_view name) {
  Set set{"", 0};
  if (rules::naming::take_word(name, "e")) set.prefix = "e";
  if (!rules::naming::take_number(name, most_voices, set.voice_count) || !name.empty()) return std::nullopt;
  return set;
}

// The program of a set that `name` names by the naming rule, or nothing (the
// two-voice forlen and lit belong to no set).
constexpr std::optional<Program> program_named(std::string_view name) {
  Program program{Role::driver, Set{"", 0}};
  if (rules::naming::take_word(name, "e")) program.set.prefix = "e";
  int first = 0;
  int& n = program.set.voice_count;
  if (rules::naming::take_word(name, "tolvarZent")) {
    program.role = Role::header_builder;
    if (!rules::naming::take_number(name, most_voices, n)) return std::nullopt;
  } else if (rules::naming::take_word(name, "vostrel")) {
    program.role = Role::combiner;
    if (!rules::naming::take_number(name, most_voices, n)) return std::nullopt;
  } else if (rules::naming::take_word(name, "forlenZent")) {
    program.role = Role::curve_builder;
    if (!rules::naming::take_number(name, most_voices, program.voice) || !rules::naming::take_word(name, "de") ||
        !rules::naming::take_number(name, most_voices, n) || program.voice > n) {
      return std::nullopt;
    }
  } else if (rules::naming::take_word(name, "zent")) {
    if (!rules::naming::take_number(name, most_voices, first)) return std::nullopt;
    if (rules::naming::take_word(name, "gimra")) {
      program.role = Role::driver;
      n = first;
    } else if (rules::naming::take_word(name, "de")) {
      program.role = Role::voice_generator;
      program.voice = first;
      if (!rules::naming::take_number(name, most_voices, n) || first > n) return std::nullopt;
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!name.empty()) return std::nullopt;
  return program;
}

// Whether `name` is a program of the system: of a set, or forlen or lit.
constexpr bool is_program_name(std::string_view name) {
  return program_named(name) || name == two_voice_member.program.view() || name == two_voice_reader.view();
}

// Whether `name`, with an ending after a dot, is a file that a run makes or
// keeps: a voice file, a sample list, the header builder's files, the piece
// and its start, the lock or a temporary file. A name without a dot is none.
constexpr bool is_file_of_a_run(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto ending_of = [](std::string_view file) { return file.substr(file.rfind('.')); };
  std::string_view ending = name.substr(dot);
  return ending == voice_file_ending || ending == ending_of(output_file.view()) || ending == temporary_ending ||
         ending == ending_of(run_lock.view()) || ending == ending_of(piece_start.view()) ||
         name.find(sample_list_word) != std::string_view::npos || name.substr(0, header_word.size()) == header_word;
}

// Every program of `set` that the system makes, driver first, then the
// header builder, the combiner and the curve builders of voices 1 … N.
inline std::vector<Program> programs_in(const Set& set) {
  std::vector<Program> programs{{Role::driver, set}, {Role::header_builder, set}, {Role::combiner, set}};
  for (int k = 1; k <= set.voice_count; ++k) programs.push_back({Role::curve_builder, set, k});
  return programs;
}

// `name_of(k)` for k = 1 … N.
template <class NameOf>
std::vector<Name> for_each_voice(int voice_count, NameOf name_of) {
  std::vector<Name> names;
  names.reserve(static_cast<std::size_t>(voice_count));
  for (int k = 1; k <= voice_count; ++k) names.push_back(name_of(k));
  return names;
}

// The sets whose names the build makes: those of the one table in
// CMakeLists.txt, which every build has, then those asked for
// (ORVEK_EXTRA_SETS).
inline constexpr Set all_sets[] = {
#include "rules/sets.inc"
};
inline constexpr std::size_t table_set_count =
#include "rules/table_set_count.inc"
    ;

}  // namespace rules
