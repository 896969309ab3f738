// MIDI files written byte by byte, for the tests of the MIDI reader and of
// the MIDI voice generator: the bytes are what the file format says, set
// down here by hand, so that a test never asks the code under test what a
// file should hold. The scripts that write MIDI files (docs/make-example-midi,
// bench/midi) write theirs through this too, by tools/midi-write.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// A variable-length quantity: seven bits a byte, all but the last flagged.
inline std::string varint(std::uint32_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7F));
  while (value >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  return bytes;
}

// `value` in `size` bytes, the most significant first.
inline std::string be(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = size - 1; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// A track chunk, event by event; the bytes of an event are written as given,
// so that a test can leave the status byte out (running status).
struct Track {
  std::string events;

  Track& raw(std::uint32_t delta, std::initializer_list<int> bytes) {
    events += varint(delta);
    for (int b : bytes) events += static_cast<char>(b);
    return *this;
  }
  Track& on(std::uint32_t delta, int channel, int pitch, int velocity = 100) {
    return raw(delta, {0x90 | channel, pitch, velocity});
  }
  Track& off(std::uint32_t delta, int channel, int pitch) { return raw(delta, {0x80 | channel, pitch, 0}); }
  Track& control(std::uint32_t delta, int channel, int controller, int value) {
    return raw(delta, {0xB0 | channel, controller, value});
  }
  Track& pedal(std::uint32_t delta, int channel, bool down) { return control(delta, channel, 64, down ? 127 : 0); }
  Track& program(std::uint32_t delta, int channel, int program) { return raw(delta, {0xC0 | channel, program}); }
  // A bend of -8192 … 8191, 0 the middle: 14 bits, the low seven first.
  Track& bend(std::uint32_t delta, int channel, int bend) {
    const int value = bend + 8192;
    return raw(delta, {0xE0 | channel, value & 0x7F, value >> 7});
  }
  // RPN 0, the bend range, in semitones and cents.
  Track& bend_range(std::uint32_t delta, int channel, int semitones, int cents = 0) {
    return control(delta, channel, 101, 0).control(0, channel, 100, 0).control(0, channel, 6, semitones)
        .control(0, channel, 38, cents);
  }
  // Microseconds a quarter note.
  Track& tempo(std::uint32_t delta, std::uint32_t microseconds) {
    events += varint(delta) + "\xFF\x51\x03" + be(microseconds, 3);
    return *this;
  }
  // A meta event of `type` holding `data`.
  Track& meta(std::uint32_t delta, int type, const std::string& data) {
    events += varint(delta) + "\xFF" + static_cast<char>(type) + varint(static_cast<std::uint32_t>(data.size())) + data;
    return *this;
  }
  // The chunk, its End of Track `end_delta` ticks after the last event.
  std::string chunk(std::uint32_t end_delta = 0) const {
    std::string data = events + varint(end_delta) + std::string("\xFF\x2F\x00", 3);
    return "MTrk" + be(static_cast<std::uint32_t>(data.size()), 4) + data;
  }
};

inline std::string midi_header(int format, int tracks, int division) {
  return "MThd" + be(6, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
}

inline std::string midi_file(int format, int division, const std::vector<Track>& tracks) {
  std::string bytes = midi_header(format, static_cast<int>(tracks.size()), division);
  for (const auto& track : tracks) bytes += track.chunk();
  return bytes;
}

}  // namespace testing_support
