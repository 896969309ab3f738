// Many pieces at once: the MIDI files of one command, each played as its own
// job, a number of them at a time, each in a process of its own forked
// from this one (no program is started).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "play/piece.h"

namespace play {

struct Batch {
  std::vector<Job> jobs;
  int at_once = 1;        // how many play at the same time
  bool verbose = false;   // say each piece made, its length and set
  bool progress = false;  // a progress line on standard error, a terminal
};

// Plays every job of `batch`: a job that fails says so in its one line and
// the others are still made. Returns the status to end with: 0 when every
// piece was made, 1 otherwise. A stop signal stops every job, says in one
// line how many pieces were made, and ends the process by the signal.
int play_batch(const Batch& batch);

// The processors this process may run on, at least one.
int processors();

}  // namespace play
