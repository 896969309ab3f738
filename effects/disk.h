// The room a run has on its file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace effects {

// The bytes an ordinary user may still write on the file system of `folder`,
// or nothing when it cannot be told.
std::optional<std::uint64_t> free_bytes(const char* folder);

// "2.4 GB", "65 MB", "12 kB": a size as a message gives it, in decimal units.
std::string size_text(std::uint64_t bytes);

}  // namespace effects
