// The values of e^x a run of a transition is drawn with, for the tests that
// hold a drawing kernel to the plain rule: those of short and long counts
// (rules/transition.h), and e^x at its ends.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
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

// The two halves of the pair (prev, amp) as a drawing kernel takes them, a
// base, a half step and whether it is subtracted: the first half from prev,
// the second from amp, as the plain statement draws them and, with the half
// step signed, as the fast paths do.
inline std::array<std::tuple<std::int32_t, float, bool>, 4> halves_of(std::int32_t prev, std::int32_t amp) {
  const bool falling = prev > amp;
  const float size = rules::half_step(prev, amp);
  const float signed_half = falling ? -size : size;
  return {std::tuple{prev, size, falling}, std::tuple{amp, size, !falling}, std::tuple{prev, signed_half, false},
          std::tuple{amp, signed_half, true}};
}

}  // namespace testing_support
