// The values of e^x a run of a transition is drawn with, for the tests that
// hold a drawing kernel to the plain rule: those of short and long counts
// (rules/transition.h), and e^x at its ends.
#pragma once

#include <cstdint>
#include <vector>

#include "rules/transition.h"

namespace testing_support {

inline std::vector<double> exponentials_to_draw() {
  std::vector<double> e{1.0, 0.5, 1e-300, 0.0};
  for (std::int32_t n : {2, 3, 10, 64, 601, 4096}) {
    const double tau = rules::tau_for(n);
    for (std::int32_t i = 1; i <= rules::split(n).R; ++i) e.push_back(rules::exp_at(i, tau));
  }
  return e;
}

}  // namespace testing_support
