// What several test files write or expect alike: sample lists, the WAV
// header, fixture voice generators and the messages more than one role's
// tests meet, each spelled here once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "rules/wav_header.h"
#include "tests/support/run_dir.h"

namespace testing_support {

// Samples as a sample list: one record "{sample} \n" each.
template <class Sample>
std::string list_of(const std::vector<Sample>& samples) {
  std::string text;
  for (auto s : samples) text += std::to_string(s) + " \n";
  return text;
}
inline std::string list_of(std::initializer_list<long long> samples) {
  return list_of(std::vector<long long>(samples));
}

// The 44 header bytes of a piece of `samples` samples.
inline std::string header_of(std::int64_t samples) {
  auto bytes = rules::wav_header(rules::wav_sizes(samples));
  return std::string(bytes.begin(), bytes.end());
}

// A fixture voice generator `name` that leaves `voice` (printf's format) as
// its voice file and then runs the shell commands `then`.
inline void add_voice_generator(const RunDir& dir, const std::string& name, const std::string& voice,
                                const std::string& then = "") {
  dir.write_script(name, "printf '" + voice + "' > " + name + ".kvl\n" + then);
}

// The warning of a curve builder whose voice climbs from 0.
inline std::string from_zero_warning(const std::string& curve_builder, const std::string& voice_file) {
  return curve_builder + ": " + voice_file + " starts from 0, not from the zero line 32768; open it with \"32768 1\"\n";
}

}  // namespace testing_support
