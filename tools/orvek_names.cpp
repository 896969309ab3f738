// orvek-names: the naming rule of rules/names.h, asked from the build and the
// scripts, so that no script or build file states it again.
//
//   orvek-names --sets         the sets of the table, one a line: 10 3 e10 e1
//   orvek-names --roles SET    every program of the set SET ([e]N, N from 1 to
//                              256) and its voice generators, one a line: the
//                              name, a space and its role (driver,
//                              header-builder, combiner, curve-builder,
//                              voice-generator), the driver first
//   orvek-names --files SET    the files of the set's voices, one a line: the
//                              name, a space and what it is (voice-file,
//                              sample-list), voice 1 first
//   orvek-names --role NAME    the role of the program NAME, or status 1 when
//                              no program is named so
#include <cstdio>
#include <string>
#include <string_view>

#include "rules/names.h"

namespace {

std::string_view role_word(rules::Role role) {
  switch (role) {
    case rules::Role::driver: return "driver";
    case rules::Role::header_builder: return "header-builder";
    case rules::Role::combiner: return "combiner";
    case rules::Role::curve_builder: return "curve-builder";
    case rules::Role::voice_generator: return "voice-generator";
  }
  return "";
}

std::string set_word(const rules::Set& set) { return std::string(set.word().view()); }

int usage() {
  std::fputs("usage: orvek-names --sets | --roles SET | --files SET | --role NAME\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--sets") {
    for (std::size_t i = 0; i < rules::table_set_count; ++i) std::printf("%s\n", set_word(rules::all_sets[i]).c_str());
    return std::ferror(stdout) || std::fflush(stdout) != 0 ? 1 : 0;
  }
  const bool files = argc == 3 && std::string_view(argv[1]) == "--files";
  if (argc == 3 && (std::string_view(argv[1]) == "--roles" || files)) {
    auto set = rules::set_named(argv[2]);
    if (!set) {
      std::fprintf(stderr, "orvek-names: no set '%s'; a set is [e]N with N from 1 to %d\n", argv[2],
                   rules::most_voices);
      return 2;
    }
    if (files) {
      for (int k = 1; k <= set->voice_count; ++k) std::printf("%s voice-file\n", set->voice_file(k).c_str());
      for (int k = 1; k <= set->voice_count; ++k) std::printf("%s sample-list\n", set->sample_list(k).c_str());
      return std::ferror(stdout) || std::fflush(stdout) != 0 ? 1 : 0;
    }
    for (const auto& program : rules::programs_in(*set)) {
      std::printf("%s %s\n", program.name().c_str(), std::string(role_word(program.role)).c_str());
    }
    for (int k = 1; k <= set->voice_count; ++k) {
      std::printf("%s voice-generator\n", set->voice_generator(k).c_str());
    }
    return std::ferror(stdout) || std::fflush(stdout) != 0 ? 1 : 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--role") {
    auto program = rules::program_named(argv[2]);
    if (!program) return 1;
    std::printf("%s\n", std::string(role_word(program->role)).c_str());
    return 0;
  }
  return usage();
}
