// The README's examples, taken from the page itself, so that what a
// newcomer copies is what the tests run.
#pragma once

#include <string>

#include "tests/support/run_dir.h"

namespace testing_support {

// The code block that follows `marker` (say "<!-- example ezent1de1.sh -->")
// in the README, or "" when there is no such marker.
inline std::string readme_example(const std::string& marker) {
  std::string readme = read_file(ORVEK_SOURCE_DIR "/README.md");
  std::size_t at = readme.find(marker);
  if (at == std::string::npos) return "";
  std::size_t start = readme.find('\n', readme.find("```", at)) + 1;
  return readme.substr(start, readme.find("\n```\n", start) + 1 - start);
}

}  // namespace testing_support
