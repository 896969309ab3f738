// Where drawn samples go, in order: the plain transition hands them over one
// at a time, the fast paths write whole runs in place.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace rules {

// Takes samples one at a time, in order.
class SampleSink {
 public:
  virtual void take(std::int32_t sample) = 0;

 protected:
  ~SampleSink() = default;
};

// A SampleSink that gathers the samples in a batch of its own and hands the
// batch on when it is full (flush()). Runs are written into the batch in
// place: room(count) gives space for `count` samples, at most batch(), and
// commit(count) takes them. Gathering takes no call a sample; only a full
// batch and a run of one value (fill()) take a virtual call.
class RunSink : public SampleSink {
 public:
  void take(std::int32_t sample) final { (*this)(sample); }
  void operator()(std::int32_t sample) {
    samples_[size_++] = sample;
    if (size_ == batch_) flush();
  }
  std::int32_t* room(std::size_t count) {
    assert(count <= batch_);
    if (batch_ - size_ < count) flush();
    return samples_ + size_;
  }
  void commit(std::size_t count) {
    size_ += count;
    if (size_ == batch_) flush();
  }

  // `count` samples of one value, as that many take(sample) would hand them
  // over; a sink may take a long run in some faster way of its own.
  virtual void fill(std::int32_t sample, std::size_t count) {
    for (std::size_t left = count; left > 0;) {
      std::size_t part = std::min(left, batch_);
      std::fill_n(room(part), part, sample);
      commit(part);
      left -= part;
    }
  }

  // Draws a run of a transition's samples, out[j] = sample_at(e[j], base,
  // half, subtract) for j < count, with `draw_run` (the kernel draw_run,
  // kernels.h), a batch at a time; a sink may draw them in some faster way
  // of its own, to the same samples.
  using DrawRunInto = void (*)(const double* e, std::size_t count, double base, float half, bool subtract,
                               std::int32_t* out);
  virtual void draw(DrawRunInto draw_run, const double* e, std::size_t count, double base, float half, bool subtract) {
    while (count > 0) {
      std::size_t part = std::min(count, batch_);
      draw_run(e, part, base, half, subtract, room(part));
      commit(part);
      e += part;
      count -= part;
    }
  }

  // Hands the gathered samples on, samples()[0 … size()), and empties the
  // batch (set_size(0)).
  virtual void flush() = 0;

  std::size_t batch() const { return batch_; }

 protected:
  // Gathers into samples[0 … batch), which outlives the sink; batch >= 1.
  RunSink(std::int32_t* samples, std::size_t batch) : samples_(samples), batch_(batch) {}
  ~RunSink() = default;

  const std::int32_t* samples() const { return samples_; }
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size; }
  // Gathers the next batch, empty, into samples[0 … batch()) instead: for a
  // sink whose batches stand in place in memory of its own.
  void gather_into(std::int32_t* samples) {
    samples_ = samples;
    size_ = 0;
  }

 private:
  std::int32_t* samples_;
  std::size_t batch_;
  std::size_t size_ = 0;
};

}  // namespace rules
