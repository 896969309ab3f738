#include "rules/sample_list.h"

#include <cstdio>

#include "rules/transition.h"

namespace rules {

// A record is read with "%d": white space skipped, then the sample, the
// reader left right after its last digit, at the space of the record.
std::size_t read_samples_plain(BlockReader& reader, std::int32_t* out, std::size_t max, Scan& last) {
  for (std::size_t count = 0; count < max; ++count) {
    last = next_number(reader, out[count]);
    if (last != Scan::number) return count;
  }
  return max;
}

// A record is written with "%d \n".
void write_records_plain(BlockWriter& out, const std::int32_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    char* p = out.room(longest_record + 1);  // and the NUL that snprintf ends with
    int length = std::snprintf(p, longest_record + 1, "%d \n", samples[i]);
    out.commit(p + length);
  }
}

void write_run_plain(BlockWriter& out, std::int32_t sample, std::size_t count) {
  for (std::size_t i = 0; i < count && !out.failed(); ++i) write_records_plain(out, &sample, 1);
}

void draw_records_plain(BlockWriter& out, const double* e, std::size_t count, double base, float half, bool subtract) {
  for (std::size_t j = 0; j < count && !out.failed(); ++j) {
    std::int32_t sample = sample_at(e[j], base, half, subtract);
    write_records_plain(out, &sample, 1);
  }
}

}  // namespace rules
