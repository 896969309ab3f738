#include "curve/transition.h"

namespace curve {
namespace {
constexpr std::int32_t max_positions = Exponentials::max_cached_count - Exponentials::max_cached_count / 2;
}

Exponentials::Exponentials()
    : tables_(std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(slots) * max_positions)) {}

Exponentials::Row Exponentials::for_count(std::int32_t n) {
  Row row;
  if (n > max_cached_count) {
    row.tau_ = tau_for(n);
    return row;
  }
  int slot = n % slots;
  double* table = tables_.get() + static_cast<std::size_t>(slot) * max_positions;
  if (counts_[slot] != n) {
    double tau = tau_for(n);
    std::int32_t R = n - n / 2;
    for (std::int32_t i = 1; i <= R; ++i) table[i - 1] = exp_at(i, tau);
    counts_[slot] = n;
  }
  row.table_ = table;
  return row;
}

}  // namespace curve
