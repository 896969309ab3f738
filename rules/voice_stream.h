// A voice drawn a block at a time: the samples the curve builder writes for
// a voice's pairs, handed out in blocks of any size, for a program that sums
// voices as they are drawn instead of reading their sample lists.
//
// The samples are those of draw_voice(), one for one: the same transition,
// the same cut at most_samples. Memory stays bounded whatever the pairs: a
// level held for minutes is handed out as it is asked for, and a long
// transition is drawn sample by sample from the pieces of the rule, so that
// no pair is ever drawn whole into memory beyond long_pair samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rules/draw_voice.h"
#include "rules/names.h"
#include "rules/transition.h"
#include "rules/voice_file.h"

namespace rules {

// Where the pairs of a voice come from, a part at a time.
class PairSource {
 public:
  // Appends the next part of the voice's pairs to `pairs`; false once there
  // are none.
  virtual bool more(std::vector<Pair>& pairs) = 0;

 protected:
  ~PairSource() = default;
};

class VoiceStream {
 public:
  // Pairs of more samples than this are drawn a part at a time.
  static constexpr std::int32_t long_pair = 4096;

  // Draws `pairs`, which must outlive the stream, with `drawer`, which may
  // serve many streams: each keeps where its own voice stands.
  VoiceStream(std::span<const Pair> pairs, VoiceDrawer& drawer) : pairs_(pairs), drawer_(&drawer) {}
  // The same for the pairs `source` hands out, which must outlive the stream.
  VoiceStream(PairSource& source, VoiceDrawer& drawer) : source_(&source), drawer_(&drawer) {}

  // Writes the next samples of the voice into out[0 …], at most `max`;
  // returns how many. Fewer than `max` only once the voice has ended.
  std::size_t next(std::int32_t* out, std::size_t max);

  // The samples of the voice that next() has not handed out yet, counted
  // without drawing them.
  std::int64_t samples_left();

  // What draw_voice() says of the voice, complete once next() has returned
  // fewer than it was asked for.
  const VoiceSummary& summary() const { return summary_; }

 private:
  // Starts the next pair; false when there is none, or the voice is cut.
  bool start_pair(std::int32_t* out, std::size_t room, std::size_t& wrote);
  std::size_t take_carried(std::int32_t* out, std::size_t max);
  std::size_t draw_long(std::int32_t* out, std::size_t max);

  // The next pair, or nothing once the voice's pairs are over.
  const Pair* next_pair();

  std::span<const Pair> pairs_;
  PairSource* source_ = nullptr;
  std::vector<Pair> part_;  // the part of the source's pairs at hand
  VoiceDrawer* drawer_;
  std::size_t next_pair_ = 0;  // of pairs_
  bool first_pair_ = true;
  std::int32_t prev_ = 0;
  VoiceSummary summary_;
  bool ended_ = false;

  // A held level still to hand out: `level_left` samples of `level`.
  std::int64_t level_left_ = 0;
  std::int32_t level_ = 0;

  // A short pair drawn past the end of the block asked for: its samples
  // from carried_at_ on wait for the next call.
  std::vector<std::int32_t> carried_;
  std::size_t carried_at_ = 0;

  // A long transition from long_from_ to long_to_.amp, drawn up to its
  // sample long_done_ of long_end_ (its count, or less where it is cut).
  Pair long_to_{0, 0};
  std::int32_t long_from_ = 0;
  std::int64_t long_done_ = 0;
  std::int64_t long_end_ = 0;
  double long_tau_ = 0;
  float long_half_ = 0;
};

}  // namespace rules
