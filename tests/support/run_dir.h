// A fresh directory, in the build's scratch folder, in which the built programs run the way a user
// runs them: programs copied in, fixture files beside them, and a stand-in
// xdg-open first on PATH that records its arguments instead of opening
// anything.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "rules/names.h"

namespace testing_support {

// The most bytes any one file a test writes may hold, its programs' included.
inline constexpr unsigned long long most_bytes_a_file = 2ULL << 30;

struct RunResult {
  int status;          // exit status, or 128 + signal
  std::string errors;  // what the program printed on stderr
  std::string output;  // ... and on stdout
  int signal = 0;      // the signal that ended it; told by wait_for() only
};

class RunDir {
 public:
  RunDir();
  ~RunDir();
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;

  // The working directory of the runs.
  const std::string& path() const { return run_; }
  std::string path_of(std::string_view name) const;

  // Copies a built program, or one of our example voice generators, in.
  void add_program(std::string_view name) const;
  void add_generator(std::string_view name) const;
  // Copies a built voice generator (one of our examples, or midi-voice) in
  // under the name `as`.
  void add_generator(std::string_view name, std::string_view as) const;
  // Lays out the programs of `set` (programs_of(set)) as a run directory of
  // the set holds them; its voice generators are the test's to add. The one
  // place that knows how a set's programs come into a directory.
  void add_set_programs(const rules::Set& set) const;

  void write(std::string_view name, std::string_view content, bool executable = false) const;
  // A shell script fixture.
  void write_script(std::string_view name, std::string_view body) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The names in the working directory, sorted.
  std::vector<std::string> list() const;

  // Runs ./program in the working directory with no input.
  RunResult run(std::string_view program) const;
  // Runs ./program as though the disk were full: with the file size limit
  // at 0, which its children may raise again, and its messages passed on
  // through a pipe, which the limit does not reach.
  RunResult run_with_full_disk(std::string_view program) const;
  // The same as a user without root's privileges, who cannot write to files
  // that are not theirs; the working directory is opened to that user.
  RunResult run_unprivileged(std::string_view program) const;
  // The same with the working directory mounted read-only (needs root).
  RunResult run_in_read_only_directory(std::string_view program) const;
  // The same in a session and process group of its own, so that a fixture
  // can press Ctrl-C with `kill -INT 0` and reach only the run.
  RunResult run_in_own_session(std::string_view program) const;

  // Runs a command line of the test's own through the shell in the working
  // directory, with the same PATH.
  RunResult run_line(std::string_view command_line) const;

  // Starts ./program in the working directory without waiting for it; the
  // pid returned is the program's own. wait_for() waits for it to end.
  pid_t start(std::string_view program) const;
  RunResult wait_for(pid_t pid) const;

  // Runs ./program with its stderr closed, or on a pipe nobody reads.
  enum class Stderr { closed, broken_pipe };
  RunResult run_with_stderr(std::string_view program, Stderr stderr_kind) const;

  // The argument lists the stand-in opener was called with, one per call.
  std::vector<std::string> opener_calls() const;
  // Where the stand-in opener is; remove it for a machine without one.
  std::string opener_path() const { return root_ + "/bin/xdg-open"; }

 private:
  RunResult run_with(std::string_view prefix, std::string_view program) const;
  RunResult run_command(const std::string& command) const;

  std::string root_;
  std::string run_;
};

// The programs of a set, by the names the programs are built with: its
// driver, header builder, combiner and curve builders.
std::vector<std::string> programs_of(const rules::Set& set);

// The bytes of a file as text, for comparing binary content.
std::string hex(std::string_view bytes);

// The whole of the file at `path`, or "" when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace testing_support
