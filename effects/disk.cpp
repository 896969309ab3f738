#include "effects/disk.h"

#include <cstdio>

#include <sys/statvfs.h>

namespace effects {

std::optional<std::uint64_t> free_bytes(const char* folder) {
  struct statvfs about {};
  if (::statvfs(folder, &about) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize; the cast makes the product 64 bits wide.
  return static_cast<std::uint64_t>(about.f_bavail) * about.f_frsize;
}

std::string size_text(std::uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes);
  // The unit is chosen before rounding, so 999'999'999 bytes read "1000 MB".
  if (bytes >= 1'000'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f TB", value / 1e12);
  } else if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f GB", value / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.0f MB", value / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f kB", value / 1e3);
  }
  return text;
}

}  // namespace effects
