// Tests that run on the paths of processors with and without AVX2: the
// parameter says whether the AVX2 paths are taken. In a build without the
// fast paths only the plain statements are there: the AVX2 case is skipped
// and the other proves the plain statements against themselves.
#pragma once

#include <gtest/gtest.h>

#include "rules/cpu.h"

namespace testing_support {

class OnEveryPath : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = pipeline::use_avx2;
    if (GetParam() && !ORVEK_FAST_PATHS) GTEST_SKIP() << "a build with -DORVEK_PLAIN=ON has no AVX2 paths";
    if (GetParam() && !saved_) GTEST_SKIP() << "this processor has no AVX2";
    pipeline::use_avx2 = GetParam();
  }
  void TearDown() override { pipeline::use_avx2 = saved_; }

 private:
  bool saved_ = false;
};

}  // namespace testing_support
