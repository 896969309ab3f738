#include "rules/transition.h"

#include <algorithm>
#include <cmath>

namespace curve {

// The samples are truncated to integers, so the precision of every quantity
// decides the last digit of many of them: `half`, `x` and `v` are single
// precision, `tau` and the sample sum double precision, as the voices were
// tuned with.
std::int64_t draw_transition_plain(std::int32_t prev, std::int32_t amp, std::int32_t n, SampleSink& sink,
                                   std::int64_t limit) {
  if (limit <= 0) return 0;
  float nf = static_cast<float>(n);
  // Written as the rule has it, not simplified: for every n but 0 this is
  // nf * (1 - e^(-1/6.5535)), about 0.1415186 * n; for n = 0 it is not a
  // number, and never used.
  double tau = (1.0 - std::exp(-nf / (nf * transition_constant))) * nf;
  bool falling = prev > amp;
  if (n <= 1) {
    sink.take(amp);
    return 1;
  }
  std::int32_t H = static_cast<std::int32_t>(n * 0.5);
  std::int32_t R = n - H;
  // The step, held to 32 bits.
  std::int64_t step = falling ? std::int64_t{prev} - amp : std::int64_t{amp} - prev;
  step = std::min<std::int64_t>(step, std::numeric_limits<std::int32_t>::max());
  float half = static_cast<float>(static_cast<double>(step) * 0.5);

  std::int64_t drawn = 0;
  for (std::int32_t h = H; h >= 1 && drawn < limit; --h, ++drawn) {
    float x = static_cast<float>(-h / tau);
    float v = static_cast<float>(std::exp(static_cast<double>(x)) * half);
    sink.take(to_sample(falling ? prev - static_cast<double>(v) : prev + static_cast<double>(v)));
  }
  for (std::int32_t i = 1; i <= R && drawn < limit; ++i, ++drawn) {
    float x = static_cast<float>(-i / tau);
    float v = static_cast<float>(std::exp(static_cast<double>(x)) * half);
    sink.take(to_sample(falling ? amp + static_cast<double>(v) : amp - static_cast<double>(v)));
  }
  return drawn;
}

void draw_run_plain(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out) {
  for (std::size_t j = 0; j < count; ++j) {
    float v = static_cast<float>(e[j] * half);
    out[j] = to_sample(subtract ? base - static_cast<double>(v) : base + static_cast<double>(v));
  }
}

}  // namespace curve
