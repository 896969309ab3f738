#include "effects/failure.h"

#include <cstring>

#include <unistd.h>

#include "effects/write_all.h"

namespace effects {

Failure system_failure(std::string_view action, std::string_view file, int err) {
  std::string text = "cannot ";
  text += action;
  text += ' ';
  text += file;
  text += ": ";
  text += std::strerror(err);
  return {text};
}

void Report::fail(const Failure& failure) {
  failed_ = true;
  warn(failure.text);
}

void Report::warn(std::string_view text) const {
  // One write, so that lines from programs run one after another never mix.
  std::string line;
  line.reserve(program_.size() + text.size() + 3);
  line += program_;
  line += ": ";
  line += text;
  line += '\n';
  // A line that cannot be written has nowhere left to be said.
  write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace effects
