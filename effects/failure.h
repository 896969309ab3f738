// What went wrong, as a value: readers and writers return it, and a program's
// main decides what to print and which status to end with.
#pragma once

#include <string>
#include <string_view>

namespace effects {

// One line of text naming the file and the reason, without the program's name.
struct Failure {
  std::string text;
};

// "cannot {action} {file}: {system reason for err}".
Failure system_failure(std::string_view action, std::string_view file, int err);

// The exit status by which a program of the pipeline says that it has told
// what went wrong itself; whoever ran it says nothing more of it.
inline constexpr int already_said = 1;

// Collects a program's failures: each is printed at once on stderr as one line
// "{program}: {text}", and the program then ends with status already_said.
class Report {
 public:
  explicit Report(std::string_view program) : program_(program) {}

  void fail(const Failure& failure);
  // A failure that another program has told already: only the status.
  void fail_quietly() { failed_ = true; }
  // Prints a line that does not change the status.
  void warn(std::string_view text) const;

  int status() const { return failed_ ? already_said : 0; }

 private:
  std::string_view program_;
  bool failed_ = false;
};

}  // namespace effects
