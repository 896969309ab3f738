// Measures of a piece's samples for the tests: loudness and frequency
// content over a stretch of time, by the textbook formulas (a Hann window and a radix-2
// FFT), so that what a test expects of a sound is said in Hz and dB.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace testing_support {

inline long sample_at(double seconds) { return std::lround(seconds * 44100); }

// The samples over [from, to) seconds, within the piece.
inline std::vector<double> stretch(const std::vector<int>& samples, double from, double to) {
  const long size = static_cast<long>(samples.size());
  const long first = std::clamp(sample_at(from), 0L, size), last = std::clamp(sample_at(to), first, size);
  return std::vector<double>(samples.begin() + first, samples.begin() + last);
}

inline double rms(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

inline double peak(const std::vector<double>& x) {
  double most = 0;
  for (double v : x) most = std::max(most, std::abs(v));
  return most;
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

// The power of `x` at each frequency, through a Hann window, zero-padded to
// a power of two: bin k is k × 44100 / size Hz.
class Frequencies {
 public:
  explicit Frequencies(const std::vector<double>& x) {
    std::size_t size = 1;
    while (size < x.size()) size <<= 1;
    std::vector<std::complex<double>> a(size);
    for (std::size_t n = 0; n < x.size(); ++n) {
      a[n] = x[n] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(x.size())));
    }
    // Iterative radix-2, decimation in time.
    for (std::size_t i = 1, j = 0; i < size; ++i) {
      std::size_t bit = size >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
      const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(length));
      for (std::size_t i = 0; i < size; i += length) {
        std::complex<double> w = 1;
        for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
          const auto u = a[i + k], v = a[i + k + length / 2] * w;
          a[i + k] = u + v;
          a[i + k + length / 2] = u - v;
        }
      }
    }
    power_.resize(size / 2 + 1);
    for (std::size_t k = 0; k < power_.size(); ++k) power_[k] = std::norm(a[k]);
    bin_hz_ = 44100.0 / static_cast<double>(size);
  }

  // The power between `low` and `high` Hz.
  double band(double low, double high) const {
    double sum = 0;
    for (std::size_t k = 0; k < power_.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz_;
      if (f >= low && f < high) sum += power_[k];
    }
    return sum;
  }
  // The share of all the power between `low` and `high` Hz.
  double share(double low, double high) const { return band(low, high) / band(0, 1e9); }

  // The frequency of the strongest bin between `low` and `high` Hz.
  double strongest(double low, double high) const {
    double best = low, most = -1;
    for (std::size_t k = 0; k < power_.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz_;
      if (f >= low && f < high && power_[k] > most) most = power_[k], best = f;
    }
    return best;
  }

  // The power-weighted mean frequency above `low` Hz.
  double centroid(double low = 20) const {
    double weighted = 0, sum = 0;
    for (std::size_t k = 0; k < power_.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz_;
      if (f < low) continue;
      weighted += f * power_[k];
      sum += power_[k];
    }
    return sum > 0 ? weighted / sum : 0;
  }

  // The strongest power within a quarter tone of `frequency`.
  double at(double frequency) const {
    const double low = frequency * std::pow(2.0, -1 / 24.0), high = frequency * std::pow(2.0, 1 / 24.0);
    double most = 0;
    for (std::size_t k = 0; k < power_.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz_;
      if (f >= low && f <= high) most = std::max(most, power_[k]);
    }
    return most;
  }

 private:
  std::vector<double> power_;
  double bin_hz_;
};

}  // namespace testing_support
