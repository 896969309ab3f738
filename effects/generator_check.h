// The look at a voice generator before it runs: what keeps a program of the
// working directory from starting, said with its fix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace effects {

// Why `./program`, a program of the working directory, cannot be started,
// with the fix, in one line ("zent2de3 lacks its run bit: chmod +x
// zent2de3"); nothing when it looks startable. Looks at the file and its
// "#!" line only, without running anything.
std::optional<std::string> why_not_startable(std::string_view program);

}  // namespace effects
