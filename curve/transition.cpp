#include "curve/transition.h"

namespace curve {
namespace {
// A kept row: positions 1 … R, then positions H … 1.
constexpr std::int32_t max_positions = Exponentials::max_cached_count;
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
    std::int32_t H = n / 2;
    std::int32_t R = n - H;
    for (std::int32_t i = 1; i <= R; ++i) table[i - 1] = exp_at(i, tau);
    for (std::int32_t j = 0; j < H; ++j) table[R + j] = table[H - 1 - j];
    counts_[slot] = n;
  }
  row.table_ = table;
  row.descending_ = table + (n - n / 2);
  return row;
}

}  // namespace curve
