#include "effects/run_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effects/process.h"
#include "rules/names.h"

namespace effects {
namespace {

// The whole of a small file, read with plain system calls, which fail as
// values where a limit on open files is reached; "" when it cannot be read.
std::string read_small(const std::string& path) {
  std::string all;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return all;
  char chunk[8192];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return all;
}

// The name a process was started by, as the kernel keeps it.
std::string name_of(pid_t pid) {
  std::string name = read_small("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// The line that names the run holding the directory.
Failure refusal(pid_t holder) {
  std::string who = holder > 0 ? name_of(holder) : "";
  std::string run = who.empty() ? "another program" : who;
  if (holder > 0) run += " (process " + std::to_string(holder) + ")";
  return {"a run is going on in this directory: " + run + "; wait for it to end, or run elsewhere"};
}

bool held = false;

// The mark every process of a run carries in its environment, from the
// program that takes the directory down to the last child of a voice
// generator: the directory's device and inode, which no other directory has.
constexpr const char* run_mark = "ORVEK_RUN_DIRECTORY";

std::string mark_of_directory() {
  struct stat here {};
  if (::stat(".", &here) != 0) return "";
  return std::to_string(here.st_dev) + ":" + std::to_string(here.st_ino);
}

// The parent of `pid` as /proc tells it, and its state; 0 when it is gone.
pid_t parent_of(pid_t pid, char* state = nullptr) {
  const std::string line = read_small("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  char s = 0;
  long parent = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %ld", &s, &parent) != 2) return 0;
  if (state) *state = s;
  return static_cast<pid_t>(parent);
}

// Whether the environment `pid` was started with holds `entry` (NAME=value).
// Read with plain system calls: every process is looked at, on every run.
bool carries(long pid, const std::string& entry) {
  // Each entry ends with a NUL; one before the first makes every entry
  // "\0NAME=value\0".
  const std::string all = '\0' + read_small("/proc/" + std::to_string(pid) + "/environ") + '\0';
  return all.find('\0' + entry + '\0') != std::string::npos;
}

// The processes that carry this directory's mark, but for this one and those
// it was started by: what a run that ended without its processes (its
// driver killed outright) left running here. A process that has ended has
// no environment left, and writes nothing more.
std::vector<pid_t> left_running(const std::string& entry) {
  std::vector<pid_t> left;
  DIR* proc = ::opendir("/proc");
  if (!proc) return left;
  const uid_t self = ::geteuid();
  while (const dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 1 || *end != '\0' || pid == ::getpid()) continue;
    // Only a process of this user's, or root's for root, can be one of its runs.
    struct stat owner {};
    if (::fstatat(::dirfd(proc), item->d_name, &owner, 0) != 0 || owner.st_uid != self) continue;
    if (carries(pid, entry)) left.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  if (left.empty()) return left;
  for (pid_t pid = parent_of(::getpid()); pid > 1 && !left.empty(); pid = parent_of(pid)) std::erase(left, pid);
  return left;
}

bool gone(pid_t pid) {
  char state = 0;
  return parent_of(pid, &state) == 0 || state == 'Z' || state == 'X';
}

// Ends what an earlier run left running in this directory, so that nothing
// of it writes there while this run works: it is the system's own, and
// SIGKILL ends it whatever signals it ignores. A process this user may not
// end is a refusal that names it.
std::optional<Failure> end_earlier_runs(const std::string& entry) {
  for (int round = 0; round < 100; ++round) {
    std::vector<pid_t> left = left_running(entry);
    if (left.empty()) return std::nullopt;
    for (pid_t pid : left) {
      if (::kill(pid, SIGKILL) != 0 && errno == EPERM) {
        std::string name = name_of(pid);
        return Failure{"process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")") +
                       ", left running here by a run that did not end, cannot be ended by this user; end it "
                       "(kill -9 " +
                       std::to_string(pid) + ") and run again"};
      }
    }
    for (pid_t pid : left) {
      for (int wait = 0; wait < 500 && !gone(pid); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return Failure{"processes left running here by an earlier run go on starting others; end them and run again"};
}

// Marks this process, and so every process it starts, as this directory's
// run, after ending what an earlier run left.
std::optional<Failure> mark_run() {
  const std::string mark = mark_of_directory();
  if (mark.empty()) return std::nullopt;
  const std::string entry = std::string(run_mark) + "=" + mark;
  if (auto failure = end_earlier_runs(entry)) return failure;
  ::setenv(run_mark, mark.c_str(), 1);
  return std::nullopt;
}

int open_lock_file(const std::string& file) {
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
}

// Where the lock file cannot be written: another user's lock file can still
// be asked who holds it.
std::optional<Failure> ask_holder_only(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Failure> busy;
  struct flock holder = whole_file(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid != ::getppid()) {
    busy = refusal(holder.l_pid);
  }
  ::close(fd);
  return busy;
}

// The name of the file's owner in /etc/passwd, read by hand: the programs
// are linked statically, without the name services.
std::string owner_of(const struct stat& status) {
  const std::string users = read_small("/etc/passwd");
  const std::string uid = std::to_string(status.st_uid);
  for (std::size_t at = 0; at < users.size();) {
    std::size_t end = users.find('\n', at);
    if (end == std::string::npos) end = users.size();
    const std::string line = users.substr(at, end - at);
    at = end + 1;
    auto first = line.find(':');
    auto second = first == std::string::npos ? first : line.find(':', first + 1);
    auto third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third != std::string::npos && line.compare(second + 1, third - second - 1, uid) == 0) {
      return line.substr(0, first);
    }
  }
  return "user " + uid;
}

// The lock file of a directory this user may write, that this user may not
// lock: another user's. Without the lock no run can tell this one apart, so
// it is a refusal: who holds it, or that it cannot be known, and what to do.
std::optional<Failure> cannot_take(const std::string& file, const struct stat& status) {
  const std::string owner = owner_of(status);
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Failure{file + " is " + owner + "'s and this user can neither lock nor read it, so whether a run of " +
                   owner + "'s is going on cannot be known; ask " + owner + ", or remove " + file +
                   " when no run goes on"};
  }
  struct flock holder = whole_file(F_WRLCK);
  const bool known = ::fcntl(fd, F_GETLK, &holder) == 0;
  ::close(fd);
  if (known && holder.l_type != F_UNLCK) {
    if (holder.l_pid == ::getppid()) return std::nullopt;  // this program's driver
    return refusal(holder.l_pid);
  }
  return Failure{file + " is " + owner +
                 "'s, left by a run that has ended, and this user cannot lock it: remove it (rm " + file +
                 ") and run again"};
}

// Takes the lock on `fd`, the lock file open as `status` says. The holder may
// end between two calls, and a holder removes the file as it ends, so the
// lock is tried again, on the file that has the name now.
std::optional<Failure> take_lock(const std::string& file, int fd, struct stat status) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct flock lock = whole_file(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      struct stat named {};
      if (::stat(file.c_str(), &named) == 0 && named.st_ino == status.st_ino && named.st_dev == status.st_dev) {
        held = true;
        hold_temporary(rules::run_lock.c_str());
        // fd stays open while the process lives
        return mark_run();
      }
      ::close(fd);
      fd = open_lock_file(file);
      if (fd < 0) return system_failure("open", file, errno);
      if (::fstat(fd, &status) != 0) {
        int stat_errno = errno;
        ::close(fd);
        return system_failure("stat", file, stat_errno);
      }
      if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return Failure{file + " is not a regular file"};
      }
      continue;
    }
    if (errno != EACCES && errno != EAGAIN) {
      int lock_errno = errno;
      ::close(fd);
      // A file system without record locks cannot tell runs apart.
      if (lock_errno == ENOLCK || lock_errno == EINVAL || lock_errno == EOPNOTSUPP) return std::nullopt;
      return system_failure("lock", file, lock_errno);
    }
    struct flock holder = whole_file(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &holder) != 0) {
      int lock_errno = errno;
      ::close(fd);
      return system_failure("lock", file, lock_errno);
    }
    if (holder.l_type == F_UNLCK) continue;
    ::close(fd);
    if (holder.l_pid == ::getppid()) return std::nullopt;
    return refusal(holder.l_pid);
  }
  ::close(fd);
  return Failure{"cannot lock " + file + ": it is taken and let go of again and again"};
}

}  // namespace

std::optional<Failure> hold_run_directory() {
  const std::string file(rules::run_lock.view());
  // A record lock, not flock(): the kernel tells who holds it, so a step can
  // know its driver's lock, and a refusal can name the run. Such a lock
  // belongs to the process and goes when any descriptor of the file is
  // closed, so this one stays open, and nothing else here opens the file.
  int fd = open_lock_file(file);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    struct stat status {};
    // No lock file, and none can be made: the directory cannot be written.
    if (::lstat(file.c_str(), &status) != 0) return std::nullopt;
    if (::access(".", W_OK) != 0) return ask_holder_only(file);
    return cannot_take(file, status);
  }
  if (fd < 0 && errno == EROFS) return ask_holder_only(file);
  if (fd < 0) {
    if (errno == ELOOP) return Failure{file + " is not a regular file"};
    return system_failure("open", file, errno);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Failure{file + " is not a regular file"};
  }
  // Readable by all, whatever the umask, so that any user of the directory
  // can be told who holds it.
  if (status.st_uid == ::geteuid() && (status.st_mode & 0444) != 0444) ::fchmod(fd, (status.st_mode & 07777) | 0444);
  return take_lock(file, fd, status);
}

void unmark_what_follows() { ::unsetenv(run_mark); }

void let_go_of_run_directory() {
  if (!held) return;
  // Removed while still locked: a run that opened the file meanwhile finds
  // that its lock is on a file without the name, and takes the new one.
  ::unlink(rules::run_lock.c_str());
  forget_temporary(rules::run_lock.c_str());
  held = false;
}

}  // namespace effects
