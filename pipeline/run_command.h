// Starting another program through the shell.
#pragma once

#include <optional>

#include "pipeline/failure.h"

namespace pipeline {

// Runs `command` through the shell and waits for it. Returns a failure when it
// could not be started, or ended with a non-zero status or by a signal.
std::optional<Failure> run_command(const char* command);

}  // namespace pipeline
