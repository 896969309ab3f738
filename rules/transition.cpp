#include "rules/transition.h"

namespace rules {

std::int64_t draw_transition_plain(std::int32_t prev, std::int32_t amp, std::int32_t n, SampleSink& sink,
                                   std::int64_t limit) {
  if (limit <= 0) return 0;
  double tau = tau_for(n);
  bool falling = prev > amp;
  if (n <= 1) {
    sink.take(amp);
    return 1;
  }
  auto [H, R] = split(n);
  float half = half_step(prev, amp);

  std::int64_t drawn = 0;
  for (std::int32_t h = H; h >= 1 && drawn < limit; --h, ++drawn) {
    sink.take(sample_at(exp_at(h, tau), prev, half, falling));
  }
  // drawn carries on from the first loop, so limit bounds both halves together.
  for (std::int32_t i = 1; i <= R && drawn < limit; ++i, ++drawn) {
    sink.take(sample_at(exp_at(i, tau), amp, half, !falling));
  }
  return drawn;
}

void draw_run_plain(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out) {
  for (std::size_t j = 0; j < count; ++j) out[j] = sample_at(e[j], base, half, subtract);
}

namespace {

// Takes a pair's samples in place, into memory that has room for all of
// them: there is never a full batch to hand on.
class InPlace final : public RunSink {
 public:
  InPlace(std::int32_t* at, std::size_t room) : RunSink(at, room) {}
  void flush() override {}
};

}  // namespace

std::int64_t Transition::draw_whole(std::int32_t prev, std::int32_t amp, std::int32_t n, std::int32_t* out) {
  const std::size_t count = n >= 2 ? static_cast<std::size_t>(n) : 1;
  InPlace sink(out, count);
  return draw(prev, amp, n, sink, std::numeric_limits<std::int64_t>::max());
}

namespace {

class PlainTransition final : public Transition {
 public:
  std::int64_t draw(std::int32_t prev, std::int32_t amp, std::int32_t n, RunSink& sink, std::int64_t limit) override {
    return draw_transition_plain(prev, amp, n, sink, limit);
  }
};

}  // namespace

std::unique_ptr<Transition> new_transition_plain(TransitionMemory) { return std::make_unique<PlainTransition>(); }

}  // namespace rules
