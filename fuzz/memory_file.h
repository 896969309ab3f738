// A memory-backed file that a Writer can create by name, for checking what
// was written without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz-input", 0)), name_("/proc/self/fd/" + std::to_string(fd_)) {}
  ~MemoryFile() { ::close(fd_); }

  // The whole content, as last written by anyone.
  std::string content() const {
    std::string bytes;
    char buffer[1 << 14];
    off_t at = 0;
    for (ssize_t got; (got = pread(fd_, buffer, sizeof buffer, at)) > 0; at += got) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
  }

  const char* name() const { return name_.c_str(); }

 private:
  int fd_;
  std::string name_;
};
