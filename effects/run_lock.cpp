#include "effects/run_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/names.h"
#include "effects/process.h"

namespace effects {
namespace {

// The name a process was started by, as the kernel keeps it.
std::string name_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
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
        return std::nullopt;  // fd stays open while the process lives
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
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) return ask_holder_only(file);
  if (fd < 0) {
    if (errno == ELOOP) return Failure{file + " is not a regular file"};
    return system_failure("open", file, errno);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Failure{file + " is not a regular file"};
  }
  return take_lock(file, fd, status);
}

void let_go_of_run_directory() {
  if (!held) return;
  // Removed while still locked: a run that opened the file meanwhile finds
  // that its lock is on a file without the name, and takes the new one.
  ::unlink(rules::run_lock.c_str());
  forget_temporary(rules::run_lock.c_str());
  held = false;
}

}  // namespace effects
