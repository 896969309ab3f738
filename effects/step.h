// The steps of a run: a program started through the shell, and what it left.
//
// A run is one transaction: an output counts only when the step that makes
// it made it afresh, in this run. A file that stood under an output's name
// before the step, and stands there unchanged after it, is an earlier run's,
// and never takes the place of this run's.
#pragma once

#include <span>
#include <vector>

#include <sys/stat.h>

#include "effects/failure.h"
#include "effects/file_io.h"
#include "effects/process.h"
#include "rules/names.h"

namespace effects {

// Who tells a step's failure.
enum class Teller {
  step,    // a program of ours: it says its own, and ends with already_said (failure.h)
  runner,  // anything else (a voice generator): its ending is said for it
};

// What a step left under one of its output names.
enum class Output {
  fresh,      // made by the step
  absent,     // nothing there
  as_before,  // the file that stood there before the step, unchanged
};

// A file as it stands, to tell afterwards whether a program wrote it.
struct FileState {
  bool exists = false;
  struct stat status {};
};

FileState file_state(const char* name);

// Whether both states are of one file that nothing has written, replaced or
// changed in between: a write or a replacement always moves the change time,
// which no program can set back.
bool same_file(const FileState& before, const FileState& after);

struct StepResult {
  bool failed = false;          // it could not start, or did not end with status 0
  std::vector<Output> outputs;  // for each output name, in order
  std::vector<FileState> left;  // each output as the step left it

  bool made(std::size_t i) const { return outputs[i] == Output::fresh; }
};

// Runs `command` (through run_command, which says what its arguments mean)
// and judges each of `outputs`, files of the working directory. A failure is
// said once: a step that ended with already_said has said it; any other
// ending (a signal, another status, no start) is said here in one line.
StepResult run_step(const rules::Name& command, std::span<const rules::Name> outputs, Teller teller,
                    Leftovers leftovers, Report& report);

}  // namespace effects
