// Tests that run on every path of the kernels (rules/kernels.h): the
// parameter is the path, and kernels() its table, which the test passes to
// what it runs or calls into. Instantiate a suite with
//   INSTANTIATE_TEST_SUITE_P(Paths, Suite, testing_support::every_path(), testing_support::path_name);
// A path this build or processor does not have is skipped: a build with
// -DORVEK_PLAIN=ON has only Path::plain, and a processor without AVX2 has no
// Path::avx2. A test that holds a path to the plain statement skips the
// plain path itself (skip_the_plain_path()); the worked examples prove it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "rules/kernels.h"

namespace testing_support {

class OnEveryPath : public testing::TestWithParam<rules::Path> {
 protected:
  void SetUp() override {
    if (rules::has_path(GetParam())) return;
    if (!ORVEK_FAST_PATHS) GTEST_SKIP() << "a build with -DORVEK_PLAIN=ON has only the plain kernels";
    GTEST_SKIP() << "this processor has no " << rules::path_name(GetParam());
  }

  // For a test that holds a path to the plain statement: on the plain path
  // it would hold the plain statement to itself, and prove nothing.
  void skip_the_plain_path() {
    if (GetParam() == rules::Path::plain) GTEST_SKIP() << "the plain path is the plain statement itself";
  }

  // The table of the path under test.
  const rules::Kernels& kernels() const { return rules::kernels_for(GetParam()); }
};

inline testing::internal::ParamGenerator<rules::Path> every_path() {
  return testing::Values(rules::Path::plain, rules::Path::sse2, rules::Path::avx2);
}

inline std::string path_name(const testing::TestParamInfo<rules::Path>& info) {
  return rules::path_name(info.param);
}

}  // namespace testing_support

namespace rules {

// How a test's parameter is shown: its name.
inline void PrintTo(Path path, std::ostream* out) { *out << path_name(path); }

}  // namespace rules
