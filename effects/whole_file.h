// A small file read whole into memory: a MIDI file, read once and played.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "effects/failure.h"

namespace effects {

// The whole of `name`, or why it cannot be read. The file is opened without
// waiting, so that a FIFO or a device under the name is refused at once
// rather than waited on; only a regular file of at most `largest` bytes is
// read, its size known before anything is read, and `what` names in the
// refusal what such a file would be ("no MIDI piece is that long").
std::optional<std::string> read_whole(const char* name, std::int64_t largest, const char* what, Failure& failure);

}  // namespace effects
