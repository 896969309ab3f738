#include "pipeline/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pipeline {
namespace {

void ignore_signal(int) {}

// Ends this process by `signal`, as the command it ran ended.
[[noreturn]] void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);  // not reached unless the signal was held off
}

}  // namespace

void settle_process() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // open() takes the lowest free descriptor, which is this one.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) std::_Exit(1);
    }
  }
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

std::optional<Failure> run_command(const char* command) {
  int status = std::system(command);
  if (status == -1) return system_failure("run", command, errno);
  int signal = 0;
  if (WIFSIGNALED(status)) {
    signal = WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) > 128 && WEXITSTATUS(status) < 128 + NSIG) {
    // The shell reports a child it saw die by signal n as the status 128 + n.
    signal = WEXITSTATUS(status) - 128;
  } else if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Failure{std::string(command) + " failed with status " + std::to_string(WEXITSTATUS(status))};
  } else {
    return Failure{std::string(command) + " ended abnormally"};
  }
  if (signal == SIGINT || signal == SIGQUIT) end_by(signal);
  return Failure{std::string(command) + " was killed by signal " + std::to_string(signal) + " (" +
                 strsignal(signal) + ")"};
}

bool on_search_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty entry is the working directory.
    std::string candidate = folder.empty() ? "." : std::string(folder);
    candidate += '/';
    candidate += program;
    struct stat status;
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace pipeline
