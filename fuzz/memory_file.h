// Fuzz input as a file the readers can open by name: one memory-backed file,
// refilled for every input.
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

  // Replaces the content; returns the name to open it by.
  const char* hold(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
      ssize_t written = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (written <= 0) __builtin_trap();
      done += static_cast<std::size_t>(written);
    }
    return name_.c_str();
  }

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
