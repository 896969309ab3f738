#include "effects/whole_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace effects {

std::optional<std::string> read_whole(const char* name, std::int64_t largest, const char* what, Failure& failure) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    failure = system_failure("open", name, errno);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat about {};
  if (::fstat(fd, &about) != 0) {
    failure = system_failure("read", name, errno);
    return std::nullopt;
  }
  if (!S_ISREG(about.st_mode)) {
    failure = {std::string(name) + " is not a regular file"};
    return std::nullopt;
  }
  if (about.st_size > largest) {
    failure = {std::string(name) + " holds " + std::to_string(about.st_size / (1 << 20)) + " MB, more than " +
               std::to_string(largest / (1 << 20)) + " MB; " + what};
    return std::nullopt;
  }
  // A file that grows while it is read is read to the size it had.
  std::string bytes(static_cast<std::size_t>(about.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = system_failure("read", name, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace effects
