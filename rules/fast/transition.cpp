// The rows of exponentials of the fast transitions (fast/transition.h): the
// values e^x of a count computed once and read by every pair of that count.
// bench/transition_bench shows the gain: BM_Transition against
// BM_TransitionPlain, and the rows in a huge page against ordinary pages in
// BM_TransitionInRuns.
#include "rules/fast/transition.h"

namespace rules::fast {
namespace {

// A kept row: positions 1 … R, then positions H … 1.
void fill_row(double* table, std::int32_t n) {
  double tau = tau_for(n);
  auto [H, R] = split(n);
  for (std::int32_t i = 1; i <= R; ++i) table[i - 1] = exp_at(i, tau);
  for (std::int32_t j = 0; j < H; ++j) table[R + j] = table[H - 1 - j];
}

// The short rows, counts 2 … short_count, fill one page of 2 MiB, which the
// kernel is asked to give at once: the first use of each row is then not a
// page fault of its own. bench/transition_bench, in memory fresh from the
// kernel as a curve builder's is, compares BM_TransitionInRuns/481/1/0 in
// the huge page with BM_TransitionInRuns/481/1/1 in ordinary pages on tones
// of many counts, as bench/pipeline's voices are, and /8/1/0 with /8/1/1 on
// a few counts, where a few pages would do.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t short_rows_size = sizeof(double) * (Exponentials::short_count - 1) * Exponentials::short_count;
constexpr std::size_t long_rows_size =
    sizeof(double) * static_cast<std::size_t>(Exponentials::long_slots) * Exponentials::max_cached_count;
static_assert(short_rows_size <= huge_page);

}  // namespace

// Memory that is not there (a huge page refused, an address space held
// small) costs speed, never the samples: the rows go to ordinary pages, and
// without those every value is computed as it is asked for.
Exponentials::Exponentials(TransitionMemory memory) {
  using Kind = TransitionMemory::Kind;
  if (memory.kind == Kind::none) return;
  if (memory.kind == Kind::huge_page) {
    short_rows_.reset(static_cast<double*>(std::aligned_alloc(huge_page, huge_page)));
    // Without the advice the rows are in ordinary pages, which is all.
    if (short_rows_ && memory.advise) memory.advise(short_rows_.get(), huge_page);
  }
  if (!short_rows_) short_rows_.reset(static_cast<double*>(std::malloc(short_rows_size)));
  long_rows_.reset(static_cast<double*>(std::malloc(long_rows_size)));
}

Exponentials::Row Exponentials::for_count(std::int32_t n) {
  Row row;
  double* table = nullptr;
  if (n <= short_count && short_rows_) {
    table = short_rows_.get() + static_cast<std::size_t>(n - 2) * short_count;
    if (!short_filled_[n]) {
      fill_row(table, n);
      short_filled_[n] = true;
    }
  } else if (n > short_count && n <= max_cached_count && long_rows_) {
    int slot = n % long_slots;
    table = long_rows_.get() + static_cast<std::size_t>(slot) * max_cached_count;
    if (long_counts_[slot] != n) {
      fill_row(table, n);
      long_counts_[slot] = n;
    }
  } else {
    row.tau_ = tau_for(n);
    return row;
  }
  row.table_ = table;
  row.descending_ = table + split(n).R;
  return row;
}

}  // namespace rules::fast
