#include "effects/arguments.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include "effects/write_all.h"

namespace effects {
namespace {

// A text that cannot be written has nowhere left to go.
void print(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

}  // namespace

std::string_view version() { return ORVEK_VERSION; }

std::string span(std::string_view first, std::string_view last) {
  if (first == last) return std::string(first);
  return std::string(first) + " ... " + std::string(last);
}

std::string set_label(std::string_view prefix, int voice_count) {
  std::string label = "the set " + std::string(rules::Set{prefix, voice_count}.word().view()) + " (";
  label += prefix.empty() ? "no prefix" : "prefix " + std::string(prefix);
  label += ", " + std::to_string(voice_count) + (voice_count == 1 ? " voice)" : " voices)");
  return label;
}

std::string_view started_as(int argc, char** argv) {
  std::string_view name = argc > 0 && argv[0] ? argv[0] : "";
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name;
}

rules::Program own_program(int argc, char** argv, rules::Role role) {
  const std::string_view name = started_as(argc, argv);
  std::optional<rules::Program> program = rules::program_named(name);
  if (program && program->role == role) return *program;
  refuse_name(name);
}

void own_name(int argc, char** argv, std::string_view own) {
  const std::string_view name = started_as(argc, argv);
  if (name != own) refuse_name(name);
}

void refuse_name(std::string_view name) {
  std::string line = std::string(name.empty() ? "orvek" : name) + ": no program of this role is named so; " +
                     std::string(rules::naming_rule) + "\n";
  print(STDERR_FILENO, line);
  std::exit(2);
}

void answer_arguments(int argc, char** argv, const Usage& usage) {
  if (argc <= 1) return;
  std::string program(usage.program);
  std::string_view first = argv[1];
  if (argc == 2 && (first == "--help" || first == "-h")) {
    print(STDOUT_FILENO, "usage: ./" + program + "\n\n" + usage.about +
                             "\nIt takes no arguments; --help and --version only tell about it.\n"
                             "The manual: man orvek (installed by cmake --install; in the sources: "
                             "man -l docs/orvek.1).\n");
    std::exit(0);
  }
  if (argc == 2 && first == "--version") {
    print(STDOUT_FILENO, program + " (orvek) " + std::string(version()) + "\n");
    std::exit(0);
  }
  // Quoted as printable ASCII, so that the message stays one line.
  std::string quoted;
  for (const char* p = argv[1]; *p && quoted.size() < 40; ++p) {
    quoted += *p >= 0x20 && *p < 0x7f ? *p : '?';
  }
  print(STDERR_FILENO, program + ": takes no arguments, not \"" + quoted + "\"; see ./" + program + " --help\n");
  std::exit(2);
}

}  // namespace effects
