// The summing and encoding on every x86-64 processor (the kernels sum_steps
// and encode_samples of Path::sse2): the loops of fast/combiner.h, which the
// compiler takes two to four values a step with SSE2.
//
// bench/combine_bench shows the gain: BM_SumSteps/1 against BM_SumSteps/0,
// the plain statement, and BM_EncodeSamples/1 against BM_EncodeSamples/0.
#include "rules/fast/combiner.h"

namespace rules {

void sum_steps_sse2(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                    std::int64_t bias, std::int64_t* sums) {
  fast::sum_rows(rows, stride, lists, count, bias, sums);
}

std::int64_t encode_samples_sse2(const std::int64_t* values, std::size_t count, char* out) {
  return fast::encode_by_flips(values, count, out);
}

}  // namespace rules
