// The seed of a test's random choices. Every random test takes it from here,
// says it, and names it in its trace, so that a failure can be run again
// with the same choices: ORVEK_TEST_SEED=1234 ctest --preset test -R Name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace testing_support {

// ORVEK_TEST_SEED when it is set (a whole number), else a new seed; printed
// either way, on the test's output and in its XML report.
inline unsigned test_seed() {
  unsigned seed = 0;
  if (const char* given = std::getenv("ORVEK_TEST_SEED")) {
    char* end = nullptr;
    unsigned long value = std::strtoul(given, &end, 10);
    if (*given == '\0' || *end != '\0' || value > 0xFFFFFFFFul) {
      ADD_FAILURE() << "ORVEK_TEST_SEED is no whole number below 2^32: \"" << given << "\"";
    }
    seed = static_cast<unsigned>(value);
  } else {
    seed = std::random_device{}();
  }
  std::cout << "seed " << seed << " (ORVEK_TEST_SEED=" << seed << " repeats it)" << std::endl;
  testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

}  // namespace testing_support
