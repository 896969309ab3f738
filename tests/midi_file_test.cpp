// generators/midi_file.h, the reader of Standard MIDI Files: files written
// here byte by byte, and the messages and times they must give, worked out
// from the file format by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "generators/midi_file.h"
#include "tests/support/midi_bytes.h"

namespace {

using testing_support::be;
using testing_support::midi_file;
using testing_support::midi_header;
using testing_support::Track;
using testing_support::varint;

// Holds either outcome of a reading: a fault leaves `end` at -1, a success leaves `fault` empty.
// Messages are kept apart from both, so a test can see whether some were handed over before the
// reader gave up.
struct Read {
  std::vector<midi::Message> messages;
  double end = -1;
  std::string fault;
};

// Collects what the reader hands to its callback, then unpacks the variant it returns. The name
// passed in is the one the fault texts begin with, so the expected faults in the tables below
// depend on it.
Read read(const std::string& bytes) {
  Read result;
  auto got = midi::read_messages(bytes, "piece.mid",
                                 [&](const midi::Message& message) { result.messages.push_back(message); });
  if (auto* fault = std::get_if<std::string>(&got)) {
    result.fault = *fault;
  } else {
    // With the string ruled out, this takes the other outcome; `std::get` throws if the variant
    // holds something else, which fails the test.
    result.end = std::get<midi::FileEnd>(got).seconds;
  }
  return result;
}

// A message as the tests write it: seconds, then the three bytes.
struct Expected {
  double seconds;
  // The low four bits of a status are the channel counted from 0, so 0x91 is a note-on of channel
  // 1. A message with one data byte, such as a program change, is expected with `data2` 0.
  int status, data1, data2;
};

// The assertions return from this helper alone, so the caller goes on to check the end time even
// after a mismatch here.
void expect_messages(const Read& got, const std::vector<Expected>& expected) {
  // Comes first so that a refused file shows its reason rather than a wrong number of messages.
  ASSERT_EQ(got.fault, "");
  // Must stop the helper on a mismatch, since the loop indexes both lists by the expected size.
  ASSERT_EQ(got.messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    // Allows a few units in the last place, as the reader may reach a time by other roundings than
    // the expected quotient does.
    EXPECT_DOUBLE_EQ(got.messages[i].seconds, expected[i].seconds);
    EXPECT_EQ(got.messages[i].status, expected[i].status);
    EXPECT_EQ(got.messages[i].data1, expected[i].data1);
    EXPECT_EQ(got.messages[i].data2, expected[i].data2);
  }
}

// The end is given apart from the messages because a file can outlast its last one: a note-off at
// tick 480 with the End of Track 9600 ticks later ends at 10080 / 960 = 10.5 s.
struct PlayCase {
  const char* name;
  std::string bytes;
  std::vector<Expected> messages;
  double end;
};

// Times add up segment by segment as the tempo changes: 480 ticks at 500,000 µs a quarter note
// take 0.5 s, and the next 480 at 1,000,000 µs take 1 s, so the note-off falls at 1.5 s. A note-on
// of velocity 0 must keep its status 0x90 rather than become 0x80. A bend of -8192 is the bottom
// of the 14-bit range, hence two data bytes of 0.
TEST(MidiFile, GivesEachMessageAtItsTime) {
  // 480 ticks a quarter note at the default 500,000 µs: a tick is 1/960 s.
  const PlayCase cases[] = {
      {"format 0, running status, the default tempo",
       midi_file(0, 480, {Track().on(0, 0, 60).raw(480, {60, 0}).raw(0, {62, 90}).raw(960, {62, 0})}),
       {{0, 0x90, 60, 100}, {0.5, 0x90, 60, 0}, {0.5, 0x90, 62, 90}, {1.5, 0x90, 62, 0}},
       1.5},
      {"a tempo change half-way: 1,000,000 µs from tick 480",
       midi_file(0, 480, {Track().tempo(480, 1000000).on(0, 0, 60).off(480, 0, 60)}),
       {{0.5, 0x90, 60, 100}, {1.5, 0x80, 60, 0}},
       1.5},
      {"the tempo track of format 1 times the other tracks",
       midi_file(1, 96, {Track().tempo(0, 250000).tempo(96, 1000000), Track().on(0, 1, 64).off(192, 1, 64)}),
       // 96 ticks at 250,000 µs (0.25 s), then 96 at 1,000,000 µs (1 s).
       {{0, 0x91, 64, 100}, {1.25, 0x81, 64, 0}},
       1.25},
      {"the messages of one byte, controllers, bends, aftertouch",
       midi_file(0, 480, {Track().program(0, 3, 40).raw(0, {0xD3, 9}).raw(0, {0xA3, 60, 7}).control(240, 3, 7, 80)
                              .bend(240, 3, -8192)}),
       {{0, 0xC3, 40, 0}, {0, 0xD3, 9, 0}, {0, 0xA3, 60, 7}, {0.25, 0xB3, 7, 80}, {0.5, 0xE3, 0, 0}},
       0.5},
      {"system exclusive, escapes and meta events between, of any size, skipped",
       midi_file(0, 480, {Track().raw(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}).raw(0, {0xF7, 0x02, 0xF3, 0x01})
                              .meta(0, 0x01, std::string(200000, 'x')).on(480, 0, 60).meta(0, 0x7F, "")
                              .off(480, 0, 60)}),
       {{0.5, 0x90, 60, 100}, {1, 0x80, 60, 0}},
       1},
      {"a chunk of another type skipped, a longer header read past",
       "MThd" + be(8, 4) + be(0, 2) + be(1, 2) + be(480, 2) + "\x01\x02" + "XYZW" + be(3, 4) + "abc" +
           Track().on(0, 0, 60).off(480, 0, 60).chunk(),
       {{0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}},
       0.5},
      {"the file ends when its longest track does",
       midi_file(1, 480, {Track().on(0, 0, 60).off(480, 0, 60), Track().tempo(960, 500000)}),
       {{0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}},
       1},
      {"an End of Track long after the last note",
       "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(480, 2) + Track().on(0, 0, 60).off(480, 0, 60).chunk(9600),
       {{0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}},
       10.5},
      // 0x7FFF ticks a quarter note at 1 µs: 2,415,919,095 ticks (nine
      // delta times of 2^28 − 1, past 2^31) are 2415919095 / 32767 µs.
      {"delta times adding up past 2^31 and 2^32 ticks",
       [] {
         Track track;
         track.tempo(0, 1).on(0, 0, 60);
         // The largest delta time that four bytes hold, carried by an empty text event, so that
         // time passes without a message being given.
         for (int i = 0; i < 9; ++i) track.raw(0x0FFFFFFF, {0xFF, 0x01, 0x00});
         track.off(0, 0, 60);
         // A second stretch after the last message brings the total to 4,831,838,190 ticks, past
         // 2^32; the file's end alone shows whether that sum is right.
         for (int i = 0; i < 9; ++i) track.raw(0x0FFFFFFF, {0xFF, 0x01, 0x00});
         return midi_file(0, 0x7FFF, {track});
       }(),
       {{0, 0x90, 60, 100}, {2415919095.0 / 32767 / 1e6, 0x80, 60, 0}},
       2 * 2415919095.0 / 32767 / 1e6},
      {"a division of one tick a quarter note",
       midi_file(0, 1, {Track().on(0, 0, 60).off(3, 0, 60)}),
       {{0, 0x90, 60, 100}, {1.5, 0x80, 60, 0}},
       1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.bytes);
    expect_messages(got, c.messages);
    EXPECT_DOUBLE_EQ(got.end, c.end);
  }
}

// At one tick, across every track: note-offs, then the other messages, then
// note-ons; a note-off after a note-on of its own key and channel in its own
// track at that tick comes last, and ends the note begun.
TEST(MidiFile, OrdersTheMessagesOfOneTick) {
  const PlayCase cases[] = {
      {"a key struck again at the tick it is let go, the strike in an earlier track",
       midi_file(1, 480, {Track().on(480, 0, 60), Track().on(0, 0, 60).off(480, 0, 60)}),
       {{0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}, {0.5, 0x90, 60, 100}},
       0.5},
      {"a program change and a volume after the note-on in the file",
       midi_file(1, 480, {Track().on(0, 0, 60).off(480, 0, 60), Track().program(0, 0, 40).control(0, 0, 7, 30)}),
       {{0, 0xC0, 40, 0}, {0, 0xB0, 7, 30}, {0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}},
       0.5},
      {"a note of no length, in one track",
       midi_file(0, 480, {Track().on(0, 0, 60).raw(0, {0x90, 60, 0}).on(0, 0, 62).off(480, 0, 62)}),
       {{0, 0x90, 60, 100}, {0, 0x90, 62, 100}, {0, 0x90, 60, 0}, {0.5, 0x80, 62, 0}},
       0.5},
      {"a note-off before the note-on of its key at one tick, in one track",
       midi_file(0, 480, {Track().on(0, 0, 60).off(480, 0, 60).on(0, 0, 60).off(480, 0, 60)}),
       {{0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}, {0.5, 0x90, 60, 100}, {1, 0x80, 60, 0}},
       1},
      // Only a note-on of its own channel makes a note-off come last: the
      // note-off of channel 1 ends the note struck at tick 0, and channel 1's
      // key struck again in the second track sounds to its own note-off.
      {"a note-off after a note-on of its key on another channel, in one track",
       midi_file(1, 480, {Track().on(0, 1, 60).on(480, 0, 60).off(0, 1, 60).off(480, 0, 60),
                          Track().on(480, 1, 60).off(480, 1, 60)}),
       {{0, 0x91, 60, 100}, {0.5, 0x81, 60, 0}, {0.5, 0x90, 60, 100}, {0.5, 0x91, 60, 100}, {1, 0x80, 60, 0},
        {1, 0x81, 60, 0}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.bytes);
    expect_messages(got, c.messages);
    EXPECT_DOUBLE_EQ(got.end, c.end);
  }
}

// A little-endian length of 4 bytes, as RIFF writes it.
std::string le(std::size_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

TEST(MidiFile, RefusesADamagedFileBeforeGivingAMessage) {
  const std::string good = midi_file(0, 480, {Track().on(0, 0, 60).off(480, 0, 60)});
  // A file that names two tracks and holds the first, whatever follows it.
  const std::string two_named = midi_header(1, 2, 480) + Track().on(0, 0, 60).chunk();
  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  const Case cases[] = {
      {"not MIDI", "OggS\x00\x02\x00\x00\x00\x00\x00\x00", "piece.mid is not a MIDI file: it does not begin with \"MThd\""},
      {"a WAV file", "RIFF\x24\x00\x00\x00WAVEfmt ",
       "piece.mid is a RIFF file but no RIFF MIDI file: it does not hold \"RMID\" after its length"},
      {"a RIFF MIDI file without its data", "RIFF" + le(12) + "RMID" + "LIST" + le(4) + "INFO",
       "piece.mid is a RIFF MIDI file without a whole \"data\" chunk, which would hold its MIDI file"},
      // RIFF pads a chunk of odd length with a byte; here the file ends
      // before it.
      {"a RIFF MIDI file ending in an odd chunk", "RIFF" + le(13) + "RMID" + "LIST" + le(1) + "I",
       "piece.mid is a RIFF MIDI file without a whole \"data\" chunk, which would hold its MIDI file"},
      {"a RIFF MIDI file cut short", "RIFF" + le(12 + good.size()) + "RMID" + "data" + le(good.size()) +
                                         good.substr(0, good.size() - 1),
       "piece.mid is a RIFF MIDI file without a whole \"data\" chunk, which would hold its MIDI file"},
      {"a header cut short", good.substr(0, 13), "piece.mid is cut short: its header chunk is incomplete"},
      {"a header of 5 bytes", "MThd" + be(5, 4) + good.substr(8),
       "piece.mid is damaged: its header chunk holds 5 bytes, not 6"},
      {"a header longer than the file", "MThd" + be(0xFFFFFFF0, 4) + good.substr(8),
       "piece.mid is damaged: its header chunk claims 4294967280 bytes, more than the whole file holds (" +
           std::to_string(good.size()) + ")"},
      // The header's data begins at byte 8: 10 bytes of it need 18.
      {"a header just longer than the file", "MThd" + be(10, 4) + be(0, 2) + be(1, 2) + be(96, 2),
       "piece.mid is damaged: its header chunk claims 10 bytes, more than the whole file holds (14)"},
      {"a division of 0 ticks", midi_file(0, 0, {Track().on(0, 0, 60).off(480, 0, 60)}),
       "piece.mid is damaged: its header gives a quarter note 0 ticks, so no time could pass"},
      {"SMPTE time", midi_file(0, 0xE728, {Track().on(0, 0, 60)}),
       "piece.mid counts its time in SMPTE frames; only files that count in beats (ticks per quarter note) are played"},
      {"format 2", midi_file(2, 480, {Track().on(0, 0, 60)}),
       "piece.mid is a MIDI file of format 2; only formats 0 and 1 (one piece) are played"},
      {"a chunk's header cut short", two_named + "MTr", "piece.mid is cut short: it ends inside a chunk's header"},
      {"a track longer than the file", good.substr(0, good.size() - 1),
       "piece.mid is cut short: its track 1 ends after the end of the file"},
      {"another chunk longer than the file", two_named + "XYZW" + be(10, 4) + "abc",
       "piece.mid is cut short: its last chunk ends after the end of the file"},
      {"a track missing", midi_header(1, 2, 480) + Track().on(0, 0, 60).chunk(),
       "piece.mid is cut short: it holds 1 of the 2 tracks its header names"},
      {"the header alone", midi_header(0, 1, 480), "piece.mid is cut short: it holds 0 of the 1 tracks its header names"},
      // Stray bytes are passed over only after a last track.
      {"no track named, and bytes after it", midi_header(1, 0, 480) + "abc",
       "piece.mid is cut short: it ends inside a chunk's header"},
      {"a track more", good + Track().chunk(), "piece.mid is damaged: its header names 1 track, and it holds 2"},
      {"no End of Track", midi_header(0, 1, 480) + "MTrk" + be(4, 4) + varint(0) + "\x90\x3C\x40",
       "piece.mid is damaged: its track 1 does not run to its End of Track event"},
      {"a message cut by the chunk's end", midi_header(0, 1, 480) + "MTrk" + be(3, 4) + varint(0) + "\x90\x3C",
       "piece.mid is damaged: its track 1 does not run to its End of Track event"},
      {"a meta event longer than its track", midi_header(0, 1, 480) + "MTrk" + be(6, 4) + varint(0) + "\xFF\x01\x7F" + "ab",
       "piece.mid is damaged: its track 1 does not run to its End of Track event"},
      {"a delta time of five bytes",
       midi_header(0, 1, 480) + "MTrk" + be(9, 4) + "\x81\x81\x81\x81\x01" + std::string("\xFF\x2F\x00\x00", 4),
       "piece.mid is damaged: its track 1 has a delta time or length of more than four bytes"},
      {"running status with nothing to run on", midi_file(0, 480, {Track().raw(0, {60, 100})}),
       "piece.mid is damaged: its track 1 has a data byte where an event should begin"},
      {"running status after a meta event",
       midi_file(0, 480, {Track().on(0, 0, 60).meta(0, 1, "a").raw(480, {60, 0})}),
       "piece.mid is damaged: its track 1 has a data byte where an event should begin"},
      {"running status after a system exclusive event",
       midi_file(0, 480, {Track().on(0, 0, 60).raw(0, {0xF0, 0x01, 0xF7}).raw(480, {60, 0})}),
       "piece.mid is damaged: its track 1 has a data byte where an event should begin"},
      {"a data byte with its top bit", midi_file(0, 480, {Track().raw(0, {0x90, 60, 0xE4})}),
       "piece.mid is damaged: its track 1 has a data byte with its top bit set"},
      {"a system message", midi_file(0, 480, {Track().raw(0, {0xF8})}),
       "piece.mid is damaged: its track 1 holds a system message, which has no place in a file"},
      {"a tempo of 0", midi_file(0, 480, {Track().tempo(0, 0).on(0, 0, 60)}),
       "piece.mid is damaged: its track 1 sets a tempo of 0 microseconds a quarter note"},
      {"a tempo of 2 bytes", midi_file(0, 480, {Track().meta(0, 0x51, "\x07\xA1").on(0, 0, 60)}),
       "piece.mid is damaged: its track 1 has a tempo of 2 bytes; a tempo is 3"},
      {"a tempo of 4 bytes", midi_file(0, 480, {Track().meta(0, 0x51, "\x07\xA1\x20\x01").on(0, 0, 60)}),
       "piece.mid is damaged: its track 1 has a tempo of 4 bytes; a tempo is 3"},
      {"the second track damaged", midi_file(1, 480, {Track(), Track().raw(0, {0xF4})}),
       "piece.mid is damaged: its track 2 holds a system message, which has no place in a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.bytes);
    EXPECT_EQ(got.fault, c.fault);
    EXPECT_TRUE(got.messages.empty());
  }
}

// MIDI files as they come: bytes after the last track the header names that
// make no whole chunk (a line end added by a transfer) are passed over with
// a warning, and a RIFF MIDI file (.rmi) is the MIDI file in its "data"
// chunk. Either way the notes are those of the file itself: a note of a
// quarter note, 0.5 s at 120 beats a minute.
TEST(MidiFile, ReadsFilesAsTheyCome) {
  const std::string good = midi_file(0, 480, {Track().on(0, 0, 60).off(480, 0, 60)});
  // Chunks of an odd length are padded with a byte.
  const std::string info = "LIST" + le(5) + "INFOa" + std::string(1, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"as written", good, {}},
      {"a line end after it", good + "\r\n",
       {"piece.mid has 2 bytes after its last track, which make no chunk; they are ignored"}},
      {"a byte after it", good + "\n", {"piece.mid has 1 byte after its last track, which make no chunk; they are ignored"}},
      {"a chunk cut short after it", good + "MTrk" + be(10, 4) + "abc",
       {"piece.mid has 11 bytes after its last track, which make no chunk; they are ignored"}},
      {"a whole chunk of another kind after it", good + "XYZW" + be(3, 4) + "abc", {}},
      {"wrapped as RIFF MIDI", "RIFF" + le(12 + good.size()) + "RMID" + "data" + le(good.size()) + good, {}},
      {"wrapped after a chunk of its own", "RIFF" + le(4 + info.size() + 8 + good.size()) + "RMID" + info + "data" +
                                               le(good.size()) + good + "\r\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<midi::Message> messages;
    auto got = midi::read_messages(c.bytes, "piece.mid", [&](const midi::Message& m) { messages.push_back(m); });
    ASSERT_TRUE(std::holds_alternative<midi::FileEnd>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<midi::FileEnd>(got).warnings, c.warnings);
    EXPECT_DOUBLE_EQ(std::get<midi::FileEnd>(got).seconds, 0.5);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].status, 0x90);
    EXPECT_EQ(messages[1].seconds, 0.5);
  }
}

// Reading takes time in proportion to the file: a million notes, and a
// meta event of 50 MB, each read well within a second on the development
// machine (a reader that frees or copies quadratically takes minutes).
TEST(MidiFile, ReadsInTimeLinearInTheFilesSize) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t messages;
  };
  Track notes;
  notes.on(0, 0, 60);
  // Each round adds a running-status event one tick after the last, so no two share a tick. Even
  // rounds let key 60 go and odd ones strike it again; with the opening note-on that makes
  // 1,000,001 messages.
  for (int i = 0; i < 1000000; ++i) notes.raw(1, {60, i % 2 ? 100 : 0});
  const Case cases[] = {
      {"a million notes", midi_file(0, 480, {notes}), 1000001},
      {"a meta event of 50 MB", midi_file(0, 480, {Track().meta(0, 0x01, std::string(50 << 20, 't')).on(0, 0, 60)}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock starts once the files are built, so their making is not counted.
    const auto start = std::chrono::steady_clock::now();
    std::size_t messages = 0;
    // Calls the reader directly and just counts, since `read` would add the cost of storing a
    // million messages to the time measured.
    auto got = midi::read_messages(c.bytes, "piece.mid", [&](const midi::Message&) { ++messages; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A reader that refused the file early would be quick too, so the time means something only
    // together with this and the count.
    EXPECT_TRUE(std::holds_alternative<midi::FileEnd>(got));
    EXPECT_EQ(messages, c.messages);
    // Generous, for the sanitizers' builds.
    EXPECT_LT(seconds, 10);
  }
}

}  // namespace
