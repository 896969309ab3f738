// Standard MIDI Files: the channel messages of a file, in the order they
// take effect, each at its time in seconds.
//
// A file is a header chunk "MThd" (format, number of tracks, ticks a quarter
// note) followed by chunks of 8 bytes of type and big-endian length and
// then their data; the tracks are the chunks "MTrk", and chunks of any other
// type are skipped. A track is a list of events, each after its delta time
// in ticks, a variable-length quantity (seven bits a byte, all but the last
// byte flagged, at most four bytes):
//   - channel messages 80 … EF, with one or two data bytes below 80; after a
//     channel message, a data byte where a status byte should be repeats the
//     last status (running status);
//   - system exclusive messages F0 and F7, a length and that many bytes;
//   - meta events FF, a type, a length and that many bytes; type 2F ends the
//     track, type 51 sets the tempo (three bytes: microseconds a quarter
//     note, 500,000 until the first).
// A file may come wrapped as a RIFF MIDI file (.rmi): "RIFF", a
// little-endian length, "RMID", then chunks of 4 bytes of type and a
// little-endian length, each padded to an even length; the Standard MIDI
// File is the data of the chunk "data". Bytes after the last track the
// header names that make no whole chunk (a line end a transfer added) are
// passed over with a warning.
// The tracks of format 1 play together, on one tempo map; format 0 is one
// track. Format 2 (tracks that are separate pieces) and time counted in
// SMPTE frames are refused.
//
// Reading is linear in the file's size and holds nothing but the tracks'
// places: the file is checked whole first, so that a damaged file is
// refused before a single message is given, and then the tracks are merged
// tick by tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace midi {

// One channel message and when it takes effect.
struct Message {
  double seconds;       // from the start of the piece
  std::uint8_t status;  // 0x80 … 0xEF: kind in the high four bits, channel 0 … 15 in the low
  std::uint8_t data1;   // 0 … 127
  std::uint8_t data2;   // 0 … 127; 0 for the messages of one data byte (Cn, Dn)
};

// The end of a file that was read: when its last track ends, and what was
// passed over on the way, one line each naming the file ("piece.mid has 2
// bytes after its last track; they are ignored").
struct FileEnd {
  double seconds;
  std::vector<std::string> warnings;
};

// Checks `bytes` as a Standard MIDI File of format 0 or 1 and calls
// each(message) for every channel message, in order of time. At one tick,
// across all tracks, note-offs (80, and 90 of velocity 0) come first, then
// every other message, then note-ons, so that a note ended and struck again
// at one instant sounds again and a controller set with a note applies to
// it; each group in the order of track and place. A note-off that follows a
// note-on of its key and channel in the same track at the same tick comes
// after the note-ons: it ends that note, which lasted no time.
//
// Returns the file's end, or, before any message is given, why it cannot be
// read: one line naming `file_name` ("piece.mid is cut short: ...").
std::variant<FileEnd, std::string> read_messages(std::string_view bytes, std::string_view file_name,
                                                 const std::function<void(const Message&)>& each);

}  // namespace midi
