/*
 * Decodes the wait status from std::system() into either no failure or one that says how the
 * command ended.
 */
#include "pipeline/run_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace pipeline {

std::optional<Failure> run_command(const char* command) {
  int status = std::system(command);
  if (status == -1) return system_failure("run", command, errno);
  // The exit status is the shell's, so a command it cannot find gives 127 here, not the -1 above.
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Failure{std::string(command) + " failed with status " +
                   std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    return Failure{std::string(command) + " was killed by signal " + std::to_string(signal) +
                   " (" + strsignal(signal) + ")"};
  }
  return Failure{std::string(command) + " ended abnormally"};
}

}  // namespace pipeline
