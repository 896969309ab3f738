// A program's own process, and the programs it starts through the shell.
#pragma once

#include <optional>

#include "pipeline/failure.h"

namespace pipeline {

// Readies the process for whatever surroundings it was started in; call it
// first in main, before any file is opened.
// - Descriptors 0, 1 and 2 are opened on /dev/null where they are closed, so
//   that no file opened later takes their place and receives messages.
// - A write to a closed pipe fails with EPIPE instead of ending the process,
//   so a message nobody reads is dropped and the work goes on. The signal is
//   caught, not ignored, so programs started later get the default again.
void settle_process();

// Runs `command` through the shell and waits for it. Returns a failure when it
// could not be started, or ended with a non-zero status or by a signal (the
// shell's status 128 + n counts as signal n).
//
// When the command ended by SIGINT or SIGQUIT (Ctrl-C, Ctrl-\), the user
// wants the whole run to stop: this process then ends at once by the same
// signal and does not return, as system(3) advises its callers, leaving what
// is on disk for inspection.
std::optional<Failure> run_command(const char* command);

// Whether the shell would find `program` on the search path: an executable
// file of that name in one of PATH's folders.
bool on_search_path(const char* program);

}  // namespace pipeline
