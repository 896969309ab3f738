// midi-write: writes to standard output the Standard MIDI File that standard
// input describes, through the tests' writer (tests/support/midi_bytes.h),
// so that the scripts that write MIDI files (docs/make-example-midi,
// bench/midi) set down no byte of the format themselves. One line a step:
//   header FORMAT DIVISION     first: the format and ticks a quarter note
//   track                      a track begins; it ends with End of Track
//   TICK on CHANNEL KEY VELOCITY
//   TICK off CHANNEL KEY
//   TICK control CHANNEL CONTROLLER VALUE
//   TICK program CHANNEL PROGRAM
//   TICK bend CHANNEL BEND     -8192 … 8191, 0 the middle
//   TICK tempo MICROSECONDS    a quarter note
//   TICK raw BYTE ...          the bytes as given (running status)
// TICK counts from the track's start and never goes back; channels count
// from 0, the drums on 9.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/midi_bytes.h"

namespace {

using testing_support::Track;

// Adds to `track` the event of `kind` whose numbers follow in `line`,
// `delta` ticks after the last; false when they are not all there.
bool add_event(Track& track, std::uint32_t delta, const std::string& kind, std::istringstream& line) {
  int a = 0, b = 0, c = 0;
  if (kind == "raw") {
    track.raw(delta, {});
    while (line >> a) track.events += static_cast<char>(a);
    return line.eof();
  }
  if (kind == "on" && line >> a >> b >> c) {
    track.on(delta, a, b, c);
  } else if (kind == "off" && line >> a >> b) {
    track.off(delta, a, b);
  } else if (kind == "control" && line >> a >> b >> c) {
    track.control(delta, a, b, c);
  } else if (kind == "program" && line >> a >> b) {
    track.program(delta, a, b);
  } else if (kind == "bend" && line >> a >> b) {
    track.bend(delta, a, b);
  } else if (kind == "tempo" && line >> a) {
    track.tempo(delta, static_cast<std::uint32_t>(a));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs("usage: midi-write < DESCRIPTION > FILE\n", stderr);
    return 2;
  }
  int format = -1, division = 0;
  std::vector<Track> tracks;
  std::uint32_t now = 0;
  std::string text;
  for (int number = 1; std::getline(std::cin, text); ++number) {
    std::istringstream line(text);
    std::string first, kind;
    line >> first;
    std::uint32_t tick = 0;
    bool fine = true;
    if (first == "header") {
      fine = format < 0 && line >> format >> division && (line >> std::ws).eof();
    } else if (first == "track") {
      fine = format >= 0;
      tracks.emplace_back();
      now = 0;
    } else {
      fine = !tracks.empty() && std::istringstream(first) >> tick && tick >= now && line >> kind &&
             add_event(tracks.back(), tick - now, kind, line);
      now = tick;
    }
    if (!fine) {
      std::fprintf(stderr, "midi-write: line %d cannot be written: %s\n", number, text.c_str());
      return 1;
    }
  }
  if (format < 0) {
    std::fputs("midi-write: no header line\n", stderr);
    return 1;
  }
  std::cout << testing_support::midi_file(format, division, tracks);
  return std::cout.flush() ? 0 : 1;
}
