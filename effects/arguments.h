// The arguments a program is started with. The programs take none for their
// work, and callers pass none; a person trying one out gets a short usage.
#pragma once

#include <string>
#include <string_view>

#include "rules/names.h"

namespace effects {

// What a program says of itself in its usage: what it is, what it reads and
// writes, and its set.
struct Usage {
  std::string_view program;
  std::string about;  // one or more lines, each ending in '\n'
};

// The version of every program of the system.
std::string_view version();

// The name this process was started by: argv[0] without its folder, or ""
// when there is none.
std::string_view started_as(int argc, char** argv);

// The program of `role` this process is, by the name it was started by
// (argv[0], without its folder): a program of orvek learns its set and voice
// from its name. A name that is no program of `role`, in any set, is refused
// in one line that says how the names are formed, with status 2.
rules::Program own_program(int argc, char** argv, rules::Role role);

// Returns only when this process was started as `own`, the one name of a
// program of no set; any other name is refused as own_program() refuses it.
void own_name(int argc, char** argv, std::string_view own);

// Refuses `name` as no program's own, in one line that says how the names
// are formed, and ends with status 2.
[[noreturn]] void refuse_name(std::string_view name);

// Answers the arguments, if any, and returns only when there are none:
// - "--help" or "-h": prints the usage on stdout and ends with status 0;
// - "--version": prints "{program} (orvek) {version}" and ends with 0;
// - anything else: one line on stderr and status 2.
// Nothing is read or written in any of these cases.
void answer_arguments(int argc, char** argv, const Usage& usage);

// "the set e10 (prefix e, 10 voices)", as usages and messages name a set.
std::string set_label(std::string_view prefix, int voice_count);

// "a ... b", or "a" alone when the two are one.
std::string span(std::string_view first, std::string_view last);

}  // namespace effects
