#include "rules/voice_stream.h"

#include <algorithm>

namespace rules {
namespace {

// Takes a pair's samples in place, into memory that has room for all of
// them: there is never a full batch to hand on.
class RunInto final : public RunSink {
 public:
  RunInto(std::int32_t* at, std::size_t room) : RunSink(at, room) {}
  void flush() override {}
};

}  // namespace

std::size_t VoiceStream::next(std::int32_t* out, std::size_t max) {
  std::size_t got = 0;
  while (got < max) {
    if (level_left_ > 0) {
      const auto part = static_cast<std::size_t>(std::min<std::int64_t>(level_left_, max - got));
      std::fill_n(out + got, part, level_);
      level_left_ -= static_cast<std::int64_t>(part);
      got += part;
    } else if (long_done_ < long_end_) {
      got += draw_long(out + got, max - got);
    } else if (carried_at_ < carried_.size()) {
      got += take_carried(out + got, max - got);
    } else if (ended_ || !start_pair(out + got, max - got, got)) {
      break;
    }
  }
  return got;
}

const Pair* VoiceStream::next_pair() {
  while (next_pair_ == pairs_.size()) {
    if (!source_) return nullptr;
    part_.clear();
    if (!source_->more(part_)) {
      source_ = nullptr;
      return nullptr;
    }
    pairs_ = part_;
    next_pair_ = 0;
  }
  return &pairs_[next_pair_++];
}

std::int64_t VoiceStream::samples_left() {
  std::int64_t left = level_left_ + (long_end_ - long_done_) + static_cast<std::int64_t>(carried_.size() - carried_at_);
  if (ended_) return left;
  while (const Pair* pair = next_pair()) left += samples_for_count(pair->n);
  ended_ = true;
  return left;
}

bool VoiceStream::start_pair(std::int32_t* out, std::size_t room, std::size_t& wrote) {
  const Pair* next = next_pair();
  if (!next) {
    ended_ = true;
    return false;
  }
  const Pair pair = *next;
  if (first_pair_) summary_.starts_from_zero = pair.n >= 2;
  first_pair_ = false;
  // As draw_voice() cuts a voice at the most a WAV file holds: the pair
  // that reaches it is drawn only to it, and nothing after it.
  const std::int64_t wanted = samples_for_count(pair.n);
  const std::int64_t count = std::min(wanted, most_samples - summary_.samples);
  summary_.samples += count;
  if (count < wanted) {
    summary_.cut = true;
    ended_ = true;
  }
  if (count > 0) {
    if (pair.n >= 2 && pair.amp == prev_) {
      // A step of nothing: every sample is the level itself.
      level_ = pair.amp;
      level_left_ = count;
    } else if (count > long_pair) {
      long_to_ = pair;
      long_from_ = prev_;
      long_done_ = 0;
      long_end_ = count;
      long_tau_ = tau_for(pair.n);
      long_half_ = half_step(prev_, pair.amp);
    } else {
      std::int32_t* into = out;
      if (static_cast<std::size_t>(count) <= room) {
        wrote += static_cast<std::size_t>(count);
      } else {
        carried_.resize(static_cast<std::size_t>(count));
        carried_at_ = 0;
        into = carried_.data();
      }
      if (count == wanted) {
        drawer_->draw_whole_from(prev_, pair, into);
      } else {
        drawer_->draw_from(prev_, pair, RunInto(into, static_cast<std::size_t>(count)), count);
      }
    }
  }
  // The next pair starts from amp itself, not from the last sample drawn.
  prev_ = pair.amp;
  return true;
}

std::size_t VoiceStream::take_carried(std::int32_t* out, std::size_t max) {
  const std::size_t part = std::min(max, carried_.size() - carried_at_);
  std::copy_n(carried_.data() + carried_at_, part, out);
  carried_at_ += part;
  return part;
}

// The samples of a long transition as draw_transition_plain() draws them,
// from wherever the last call left off.
std::size_t VoiceStream::draw_long(std::int32_t* out, std::size_t max) {
  const auto [H, R] = split(long_to_.n);
  const bool falling = long_from_ > long_to_.amp;
  const std::int64_t end = std::min<std::int64_t>(long_end_, long_done_ + static_cast<std::int64_t>(max));
  std::size_t got = 0;
  for (std::int64_t j = long_done_; j < end; ++j) {
    if (j < H) {
      const auto h = static_cast<std::int32_t>(H - j);
      out[got++] = sample_at(exp_at(h, long_tau_), long_from_, long_half_, falling);
    } else {
      const auto i = static_cast<std::int32_t>(j - H + 1);
      out[got++] = sample_at(exp_at(i, long_tau_), long_to_.amp, long_half_, !falling);
    }
  }
  long_done_ = end;
  return got;
}

}  // namespace rules
