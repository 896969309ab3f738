// Writing a whole buffer to a descriptor, which write() may take in parts.
#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace effects {

// Writes all `size` bytes of `data` to `fd`, part after part, trying again
// when a signal interrupts a write. Returns 0 when every byte is written,
// else the errno of the write that failed (EIO for one that wrote nothing).
inline int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace effects
