#include "effects/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "effects/write_all.h"

namespace effects {
namespace {

// The signals that stop a run. A parent passes SIGTERM and SIGHUP on to the
// step it runs, and sends them with this value attached, so that the step
// can tell them from a signal sent by someone else: only the program the
// user signalled says so.
constexpr int stop_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int passed_on = 0x6f72766b;

bool handled[NSIG];  // set once, before any handler can run
char program_name[64];
std::size_t program_name_size = 0;

// The temporary files held, however many: read in ordinary code only, so
// the list grows as it needs to, and growing never fails silently (out of
// memory, it throws as any allocation does).
std::vector<const char*> temporaries;

bool is_passing_on(int signal) { return signal == SIGTERM || signal == SIGHUP; }

// "{program}: stopped by signal 15 (Terminated)", built without allocating,
// so that a process out of memory still says it.
void say_stopped(int signal) {
  char line[160];
  std::size_t size = 0;
  auto add = [&](const char* text) {
    std::size_t length = std::min(std::strlen(text), sizeof line - size);
    std::memcpy(line + size, text, length);
    size += length;
  };
  std::memcpy(line, program_name, program_name_size);
  size = program_name_size;
  add(signal == SIGTERM ? ": stopped by signal 15 (Terminated)\n" : ": stopped by signal 1 (Hangup)\n");
  write_all(STDERR_FILENO, line, size);
}

// What a program that says so itself says when a signal stops it.
std::string stop_words;
std::string (*interrupted_words)() = nullptr;

void say_stopped_with_words(int signal) {
  const char* name = signal == SIGINT    ? "SIGINT"
                     : signal == SIGQUIT ? "SIGQUIT"
                     : signal == SIGTERM ? "SIGTERM"
                                         : "SIGHUP";
  std::string line(program_name, program_name_size);
  line += ": stopped by ";
  line += name;
  line += "; ";
  line += stop_words;
  line += '\n';
  write_all(STDERR_FILENO, line.data(), line.size());
}

// Ends this process by `signal`, as though the signal had ended it, after
// removing the temporary files it holds.
[[noreturn]] void end_by(int signal, bool from_outside) {
  if (stop_words.empty() && interrupted_words && (signal == SIGINT || signal == SIGQUIT)) {
    stop_words = interrupted_words();
  }
  if (!stop_words.empty()) {
    say_stopped_with_words(signal);
  } else if (from_outside && is_passing_on(signal)) {
    say_stopped(signal);
  }
  for (const char* path : temporaries) ::unlink(path);
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // not reached
}

bool sent_by_parent(const siginfo_t* info) {
  return info->si_code == SI_QUEUE && info->si_value.sival_int == passed_on && info->si_pid == getppid();
}

// The handler, for the time no step runs: it notes the first stop signal
// and who sent it, and stop_if_signalled() acts on it.
volatile std::sig_atomic_t noted_from_outside = 0;

void note_stop_signal(int signal, siginfo_t* info, void*) {
  if (stop_signal_noted != 0) return;
  noted_from_outside = !sent_by_parent(info);
  stop_signal_noted = signal;
}

void ignore_signal(int) {}

// The processes whose parent is this one, as /proc tells them.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) continue;
    stat[got] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0;
    if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

// Kills and waits for every process left of a command that has ended. As a
// subreaper this process receives the orphans of those it kills, so it looks
// again until none is left.
void end_leftovers() {
  for (int round = 0; round < 1000; ++round) {
    // Without a child of any kind there is nothing to look for: one call,
    // where the look through /proc would read every process's status.
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return;
    std::vector<pid_t> left = own_children();
    if (left.empty()) return;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    for (pid_t pid : left) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

// Blocks the stop signals and SIGCHLD, which wait_for_step() takes.
void block_step_signals(sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (int signal : stop_signals) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, old);
}

// The signals that come while a step runs, taken one by one as they come.
struct StopsMeanwhile {
  int passed_on = 0;          // the first SIGTERM or SIGHUP, which the step was sent too
  bool from_outside = false;  // whether any of those came from outside the run
  int interrupt = 0;          // a SIGINT or SIGQUIT
};

// Waits for the step `pid` to end, passing each SIGTERM and SIGHUP on to it.
// The stop signals and SIGCHLD are blocked and taken here by sigwaitinfo(),
// so that none can come between a look at the step and the wait: a handler
// woken wait (an interrupted waitid) would miss a signal that comes just
// before it. The step is looked at without reaping it, so that a signal
// passed on while it is ending still reaches it, and never a process that
// takes its number afterwards.
StopsMeanwhile wait_for_step(pid_t pid) {
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGCHLD);
  for (int signal : stop_signals) {
    if (handled[signal]) sigaddset(&taken, signal);
  }
  StopsMeanwhile stops;
  for (;;) {
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    if (ended.si_pid == pid) break;
    siginfo_t info{};
    int signal = sigwaitinfo(&taken, &info);
    if (signal <= 0 || signal == SIGCHLD) continue;
    if (is_passing_on(signal)) {
      if (stops.passed_on == 0) stops.passed_on = signal;
      if (!sent_by_parent(&info)) stops.from_outside = true;
      sigval value{};
      value.sival_int = passed_on;
      ::sigqueue(pid, signal, value);
    } else {
      stops.interrupt = signal;
    }
  }
  return stops;
}

}  // namespace

volatile std::sig_atomic_t stop_signal_noted = 0;

void end_by_noted_signal() { end_by(stop_signal_noted, noted_from_outside != 0); }

void say_when_stopped(std::string words) { stop_words = std::move(words); }

void say_when_interrupted(std::string (*words)()) { interrupted_words = words; }

void settle_process(std::string_view program) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // open() takes the lowest free descriptor, which is this one.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) std::_Exit(1);
    }
  }
  program_name_size = std::min(program.size(), sizeof program_name);
  std::memcpy(program_name, program.data(), program_name_size);
  // Room for the run's lock and a few files, so that holding the lock, which
  // comes before the work and its out-of-memory line, never allocates.
  temporaries.reserve(8);

  // Caught, not ignored, so that the programs started later get the default.
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
  // A file that outgrows the size limit fails its write instead of ending
  // the process, so the temporary file goes and the failure is told.
  ::signal(SIGXFSZ, SIG_IGN);
  // The steps are waited for: with SIGCHLD ignored, as a caller may leave
  // it, the kernel would reap them unseen and their endings would be lost.
  ::signal(SIGCHLD, SIG_DFL);

  // The handler only notes a signal, so nothing needs its system calls cut
  // short: a step's wait takes the signals itself, with the handler blocked.
  struct sigaction stop {};
  stop.sa_sigaction = note_stop_signal;
  sigemptyset(&stop.sa_mask);
  for (int signal : stop_signals) sigaddset(&stop.sa_mask, signal);
  stop.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int signal : stop_signals) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    // A run started with `nohup`, or in the background of a script, keeps
    // the signals its caller chose to ignore, and so do its steps.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    handled[signal] = true;
    sigaction(signal, &stop, nullptr);
  }
  // A signal noted after the last look still ends the program by it, though
  // its work was done.
  std::atexit([] { stop_if_signalled(); });
}

void hold_temporary(const char* path) { temporaries.push_back(path); }

void forget_temporary(const char* path) { std::erase(temporaries, path); }

std::optional<Failure> run_command(const char* command, int* exit_status, Leftovers leftovers) {
  if (exit_status) *exit_status = -1;
  if (leftovers == Leftovers::end) prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Made before the fork: the child only execs.
  std::string shell_line = std::string("exec ") + command;
  pid_t parent = getpid();

  sigset_t old_mask;
  block_step_signals(&old_mask);
  // A signal that came before: no step starts.
  stop_if_signalled();
  pid_t pid = fork();
  if (pid == 0) {
    for (int signal = 1; signal < NSIG; ++signal) {
      if (handled[signal]) ::signal(signal, SIG_DFL);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    // A step must not outlive a parent that is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) std::_Exit(127);
    // A step reads no input of the run's: one that waits for it would hang
    // the run, or eat the lines of a caller's loop.
    int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0 || (nothing != STDIN_FILENO && ::dup2(nothing, STDIN_FILENO) < 0)) std::_Exit(127);
    if (nothing != STDIN_FILENO) ::close(nothing);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    execl("/bin/sh", "sh", "-c", shell_line.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  if (pid < 0) {
    int fork_errno = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return system_failure("start", command, fork_errno);
  }
  StopsMeanwhile stops = wait_for_step(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (leftovers == Leftovers::end) end_leftovers();

  if (stops.passed_on != 0) end_by(stops.passed_on, stops.from_outside);
  if (stops.interrupt != 0) end_by(stops.interrupt, false);
  // A signal that came as the step ended reaches the handler now.
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  stop_if_signalled();
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    if (signal == SIGINT || signal == SIGQUIT) end_by(signal, false);
    return Failure{std::string(command) + " was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) +
                   ")"};
  }
  if (WIFEXITED(status)) {
    if (exit_status) *exit_status = WEXITSTATUS(status);
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Failure{std::string(command) + " failed with status " + std::to_string(WEXITSTATUS(status))};
  }
  return Failure{std::string(command) + " ended abnormally"};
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
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace effects
