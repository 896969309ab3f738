// free-space BYTES PROGRAM [ARGUMENT...]: runs PROGRAM as though its file
// system had BYTES free for an ordinary user, in blocks of one byte: the
// first statfs or fstatfs that PROGRAM itself makes answers so; the calls
// after it, and the programs it starts, see the real file system. Ends as
// PROGRAM ends.
// The programs are linked statically, so no preloaded library can stand in
// for statvfs(); the program is traced instead, and the kernel's answer
// rewritten in its memory as the call returns. The trace ends there, since
// the leak checker of a sanitizer build cannot run in a traced process.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <sys/ptrace.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes one word of the traced program's answer at `address`.
bool put(pid_t pid, unsigned long long address, long value) {
  return ::ptrace(PTRACE_POKEDATA, pid, reinterpret_cast<void*>(address), reinterpret_cast<void*>(value)) == 0;
}

// Makes the struct statfs at `answer` tell `bytes` free in one-byte blocks.
bool rewrite(pid_t pid, unsigned long long answer, long bytes) {
  return put(pid, answer + offsetof(struct statfs, f_bsize), 1) &&
         put(pid, answer + offsetof(struct statfs, f_frsize), 1) &&
         put(pid, answer + offsetof(struct statfs, f_blocks), bytes) &&
         put(pid, answer + offsetof(struct statfs, f_bfree), bytes) &&
         put(pid, answer + offsetof(struct statfs, f_bavail), bytes);
}

[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    std::raise(WTERMSIG(status));
    std::_Exit(128 + WTERMSIG(status));
  }
  std::_Exit(WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: free-space BYTES PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const long bytes = std::strtol(argv[1], nullptr, 10);
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(126);
    std::raise(SIGSTOP);
    ::execv(argv[2], argv + 2);
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) end_as(status);
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) != 0) return 126;
  int pass_on = 0;
  unsigned long long answer = 0;  // the buffer of the statfs or fstatfs under way, else 0
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_on))) != 0) return 126;
    pass_on = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return 126;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) end_as(status);
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // A signal is the program's own; the stop at its exec is the tracer's.
      if (status >> 16 == 0) pass_on = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) return 126;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      const bool asks = info.entry.nr == SYS_statfs || info.entry.nr == SYS_fstatfs;
      answer = asks ? info.entry.args[1] : 0;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (answer != 0 && info.exit.rval == 0) {
        if (!rewrite(pid, answer, bytes) || ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) return 126;
        break;
      }
      answer = 0;
    }
  }
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  end_as(status);
}
