// Writing a voice file for orvek from a voice generator of your own.
//
// A voice file is a list of pairs "amplitude count": move to this amplitude
// over this many samples, each move drawn as one S-shaped swing. Amplitudes
// are offset values, 32768 being silence (the zero line). This header turns
// tones and rests into such pairs and writes them, with the standard library
// and POSIX alone, so a generator needs nothing else of orvek:
//
//   #include "voice.h"
//
//   int main() {
//     voice::Voice v;                                   // opens at the zero line
//     v.tone(440.0, voice::samples_for(0.5), 8000);     // an A for half a second
//     v.rest(voice::samples_for(0.25));
//     v.tone(523.25, voice::samples_for(1.0), 8000, {.release = 0.3});  // a C, fading out
//     return v.write("ezent1de1.kvl") ? 0 : 1;          // the generator's own voice file
//   }
//
// Build it as a program named after its voice, in the run directory that
// scripts/lay-out gives a copy of this header (here for the set e1:
// g++ -std=c++20 -O2 ezent1de1.cpp -o ezent1de1).
#pragma once

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace voice {

inline constexpr int zero_line = 32768;
inline constexpr double sample_rate = 44100;

// One pair of a voice file: move to `amp` over `n` samples.
struct Pair {
  int amp;
  int n;
};

// The samples that last `seconds`, rounded to the nearest.
inline long samples_for(double seconds) { return std::lround(seconds * sample_rate); }

// How a tone's loudness moves, in seconds: it rises over `attack`, falls
// towards `sustain` (a share of its peak) with the time constant `decay`, and
// fades out over its last `release`. A fade of a few tenths of a second ends
// a piece gently.
struct Envelope {
  double attack = 0.006;
  double decay = 0.4;
  double sustain = 0.35;
  double release = 0.005;
};

// A voice, built tone by tone. Every tone and rest lasts exactly the samples
// it is given, so voices built from notes of the same lengths stay equally
// long, as the voices of a set must be.
class Voice {
 public:
  // The first pair puts the voice on the zero line in one sample; without it
  // the voice would climb from 0, a full-scale click.
  Voice() : pairs_{{zero_line, 1}}, samples_(1) {}

  // A tone of `frequency` Hz lasting `samples` samples, swinging at most
  // `amplitude` away from the zero line (keep the sum over all voices of a
  // set under 32767). Every half period is placed at its exact position,
  // rounded, so the pitch stays true whatever the frequency, and the tone
  // ends back on the zero line.
  void tone(double frequency, long samples, int amplitude, const Envelope& envelope = {}) {
    const double half_period = sample_rate / (2 * frequency);
    if (frequency <= 0 || half_period < 2 || samples < 3 * half_period) {
      rest(samples);
      return;
    }
    const double attack = envelope.attack * sample_rate;
    const double decay = envelope.decay * sample_rate;
    const double release = envelope.release * sample_rate;
    long at = 0;
    for (long k = 1;; ++k) {
      long next = std::lround(k * half_period);
      if (samples - next < 1.5 * half_period) break;
      double level = (attack > 0 ? std::min(1.0, at / attack) : 1.0) *
                     (envelope.sustain + (1 - envelope.sustain) * std::exp(-at / decay)) *
                     (release > 0 ? std::min(1.0, (samples - next) / release) : 1.0);
      int swing = static_cast<int>(amplitude * level);
      add({k % 2 ? zero_line + swing : zero_line - swing, static_cast<int>(next - at)});
      at = next;
    }
    // Back to the zero line over half a period, then resting on it: the rest
    // starts from the zero line itself, so the tone's last sample is silence.
    // A swing ends a little short of its amplitude, so a return without a
    // rest after it would end the tone off the zero line; where too little is
    // left for both (tones of a few kHz), the return is shortened instead.
    long left = samples - at;
    long back = std::min(std::lround(half_period), left - 2);
    add({zero_line, static_cast<int>(back)});
    add({zero_line, static_cast<int>(left - back)});
  }

  // Silence for `samples` samples.
  void rest(long samples) {
    if (samples > 0) add({zero_line, static_cast<int>(samples)});
  }

  const std::vector<Pair>& pairs() const { return pairs_; }
  // The samples the voice lasts, as the header of the piece counts them.
  long samples() const { return samples_; }

  // Writes the voice file `name` whole, as write_pairs() does.
  bool write(const std::string& name) const;

 private:
  void add(const Pair& pair) {
    pairs_.push_back(pair);
    samples_ += pair.n >= 2 ? pair.n : 1;
  }

  std::vector<Pair> pairs_;
  long samples_;
};

// Writes `pairs` to the voice file `name`, one pair a line. Returns false
// when it could not be written in full (errno then says why), and leaves
// `name` as it was.
//
// The file is written as "{name}.part", created new, and renamed onto
// `name` only when every byte is written: a generator killed halfway leaves
// the last voice file, or none, never a cut one. Nothing planted under
// either name is written through: a stale .part (left by a generator killed
// outright, or a link) is removed first, and the rename replaces whatever
// stands under `name` (a link, a FIFO) rather than opening it.
inline bool write_pairs(const std::string& name, const std::vector<Pair>& pairs) {
  const std::string part = name + ".part";
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The lines are formed by hand, a block at a time: fprintf, parsing its
  // format for every pair, took most of a long voice's time.
  std::string block;
  int failure = 0;
  auto flush = [&] {
    const char* data = block.data();
    std::size_t left = block.size();
    while (left > 0 && failure == 0) {
      const ssize_t written = ::write(fd, data, left);
      if (written > 0) {
        data += written;
        left -= static_cast<std::size_t>(written);
      } else if (written == 0) {
        failure = EIO;
      } else if (errno != EINTR) {
        failure = errno;
      }
    }
    block.clear();
  };
  for (const Pair& pair : pairs) {
    char number[12];
    block.append(number, std::to_chars(number, number + sizeof number, pair.amp).ptr);
    block += ' ';
    block.append(number, std::to_chars(number, number + sizeof number, pair.n).ptr);
    block += '\n';
    if (block.size() >= 65536) {
      flush();
      if (failure != 0) break;
    }
  }
  flush();
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(part.c_str(), name.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  ::unlink(part.c_str());
  errno = failure;
  return false;
}

inline bool Voice::write(const std::string& name) const { return write_pairs(name, pairs_); }

}  // namespace voice
