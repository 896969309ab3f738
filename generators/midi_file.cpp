#include "generators/midi_file.h"

#include <algorithm>
#include <array>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace midi {
namespace {

constexpr std::uint32_t default_tempo = 500000;  // microseconds a quarter note: 120 beats a minute

std::uint32_t big_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// One event of a track, as the track holds it.
struct Event {
  enum Kind { channel, system_exclusive, meta } kind;
  std::uint8_t status = 0, data1 = 0, data2 = 0;  // a channel message
  std::uint8_t meta_type = 0;
  std::string_view data;  // a meta event's or system exclusive message's bytes
};

// Reads a track's events in order: each call to delta() then event() moves
// past one. A fault is said as the rest of "its track N ...".
class TrackReader {
 public:
  explicit TrackReader(std::string_view track) : track_(track) {}

  bool at_end() const { return at_ == track_.size(); }

  // The delta time before the next event.
  bool delta(std::uint32_t& ticks, std::string& fault) { return quantity(ticks, fault); }

  bool event(Event& event, std::string& fault) {
    if (at_end()) return cut(fault);
    int status = static_cast<unsigned char>(track_[at_]);
    if (status < 0x80) {
      // Running status: the data bytes of another message of the last
      // channel message's kind. Only a channel message sets it; a system
      // exclusive message or a meta event between cancels it.
      if (running_ == 0) {
        fault = "has a data byte where an event should begin";
        return false;
      }
      status = running_;
    } else {
      ++at_;
    }
    if (status == 0xFF) {
      running_ = 0;
      if (at_end()) return cut(fault);
      event.kind = Event::meta;
      event.meta_type = static_cast<std::uint8_t>(track_[at_++]);
      return payload(event, fault);
    }
    if (status == 0xF0 || status == 0xF7) {
      running_ = 0;
      event.kind = Event::system_exclusive;
      return payload(event, fault);
    }
    if (status >= 0xF0) {
      fault = "holds a system message, which has no place in a file";
      return false;
    }
    running_ = status;
    event.kind = Event::channel;
    event.status = static_cast<std::uint8_t>(status);
    const int kind = status & 0xF0;
    const std::size_t data = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    if (track_.size() - at_ < data) return cut(fault);
    std::uint8_t bytes[2] = {0, 0};
    for (std::size_t i = 0; i < data; ++i) {
      bytes[i] = static_cast<std::uint8_t>(track_[at_++]);
      if (bytes[i] & 0x80) {
        fault = "has a data byte with its top bit set";
        return false;
      }
    }
    event.data1 = bytes[0];
    event.data2 = bytes[1];
    return true;
  }

 private:
  static bool cut(std::string& fault) {
    fault = "does not run to its End of Track event";
    return false;
  }

  // A variable-length quantity: at most four bytes, so below 2^28.
  bool quantity(std::uint32_t& value, std::string& fault) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return cut(fault);
      const unsigned b = static_cast<unsigned char>(track_[at_++]);
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    fault = "has a delta time or length of more than four bytes";
    return false;
  }

  bool payload(Event& event, std::string& fault) {
    std::uint32_t size;
    if (!quantity(size, fault)) return false;
    if (track_.size() - at_ < size) return cut(fault);
    event.data = track_.substr(at_, size);
    at_ += size;
    return true;
  }

  std::string_view track_;
  std::size_t at_ = 0;
  int running_ = 0;
};

bool is_end_of_track(const Event& event) { return event.kind == Event::meta && event.meta_type == 0x2F; }
bool is_tempo(const Event& event) { return event.kind == Event::meta && event.meta_type == 0x51; }

// Why a track cannot be played, or "" when it can: read to its End of
// Track event, with every tempo it sets readable.
std::string track_fault(std::string_view track) {
  TrackReader reader(track);
  std::string fault;
  Event event;
  for (;;) {
    std::uint32_t delta;
    if (!reader.delta(delta, fault) || !reader.event(event, fault)) return fault;
    if (is_end_of_track(event)) return "";
    if (is_tempo(event)) {
      if (event.data.size() != 3) {
        return "has a tempo of " + std::to_string(event.data.size()) + " bytes; a tempo is 3";
      }
      if (big_endian(event.data, 0, 3) == 0) return "sets a tempo of 0 microseconds a quarter note";
    }
  }
}

// The header chunk's fields.
struct Header {
  std::uint32_t length;  // of its data, 6 or more
  std::uint32_t format;  // 0 or 1
  std::uint32_t tracks_named;
  std::uint32_t division;  // ticks a quarter note, 1 … 32767
};

// The header chunk of `bytes`, or why the file cannot be played: not MIDI,
// cut short, damaged, SMPTE time, format 2 or above.
std::variant<Header, std::string> read_header(std::string_view bytes, const std::string& name) {
  if (bytes.size() < 4 || bytes.substr(0, 4) != "MThd") {
    return name + " is not a MIDI file: it does not begin with \"MThd\"";
  }
  if (bytes.size() < 14) return name + " is cut short: its header chunk is incomplete";
  const Header header{big_endian(bytes, 4, 4), big_endian(bytes, 8, 2), big_endian(bytes, 10, 2),
                      big_endian(bytes, 12, 2)};
  if (header.length < 6) {
    return name + " is damaged: its header chunk holds " + std::to_string(header.length) + " bytes, not 6";
  }
  // A length beyond the file's end would skip every track unseen.
  if (header.length > bytes.size() - 8) {
    return name + " is damaged: its header chunk claims " + std::to_string(header.length) +
           " bytes, more than the whole file holds (" + std::to_string(bytes.size()) + ")";
  }
  if (header.division & 0x8000) {
    return name +
           " counts its time in SMPTE frames; only files that count in beats (ticks per quarter note) are played";
  }
  if (header.division == 0) {
    return name + " is damaged: its header gives a quarter note 0 ticks, so no time could pass";
  }
  if (header.format > 1) {
    return name + " is a MIDI file of format " + std::to_string(header.format) +
           "; only formats 0 and 1 (one piece) are played";
  }
  return header;
}

// The tracks of `bytes` after its header chunk, or why the file cannot be
// played: every chunk in full, every track read to its end, and as many
// tracks as the header names, since a file cut short or damaged would lose
// notes unsaid.
std::variant<std::vector<std::string_view>, std::string> read_tracks(std::string_view bytes, const Header& header,
                                                                     const std::string& name,
                                                                     std::vector<std::string>& warnings) {
  std::vector<std::string_view> tracks;
  for (std::size_t at = 8 + static_cast<std::size_t>(header.length); at < bytes.size();) {
    const std::size_t left = bytes.size() - at;
    const bool whole_chunk = left >= 8 && left - 8 >= big_endian(bytes, at + 4, 4);
    if (!whole_chunk && tracks.size() == header.tracks_named && !tracks.empty()) {
      warnings.push_back(name + " has " + std::to_string(left) + (left == 1 ? " byte" : " bytes") +
                         " after its last track, which make no chunk; they are ignored");
      break;
    }
    if (left < 8) return name + " is cut short: it ends inside a chunk's header";
    const std::size_t length = big_endian(bytes, at + 4, 4);
    const bool track = bytes.substr(at, 4) == "MTrk";
    if (left - 8 < length) {
      return name + " is cut short: its " + (track ? "track " + std::to_string(tracks.size() + 1) : "last chunk") +
             " ends after the end of the file";
    }
    if (track) {
      tracks.push_back(bytes.substr(at + 8, length));
      if (auto fault = track_fault(tracks.back()); !fault.empty()) {
        return name + " is damaged: its track " + std::to_string(tracks.size()) + " " + fault;
      }
    }
    at += 8 + length;
  }
  const std::uint32_t named = header.tracks_named;
  if (tracks.size() < named) {
    return name + " is cut short: it holds " + std::to_string(tracks.size()) + " of the " + std::to_string(named) +
           " tracks its header names";
  }
  if (tracks.size() > named) {
    return name + " is damaged: its header names " + std::to_string(named) + (named == 1 ? " track" : " tracks") +
           ", and it holds " + std::to_string(tracks.size());
  }
  return tracks;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The Standard MIDI File inside a RIFF MIDI file: the data of its chunk
// "data", or why there is none.
std::variant<std::string_view, std::string> riff_midi_data(std::string_view bytes, const std::string& name) {
  if (bytes.size() < 12 || bytes.substr(8, 4) != "RMID") {
    return name + " is a RIFF file but no RIFF MIDI file: it does not hold \"RMID\" after its length";
  }
  for (std::size_t at = 12; bytes.size() - at >= 8;) {
    const std::size_t length = little_endian(bytes, at + 4);
    if (bytes.size() - at - 8 < length) break;
    if (bytes.substr(at, 4) == "data") return bytes.substr(at + 8, length);
    at += 8 + length;
    if (length % 2 != 0) {
      if (at == bytes.size()) break;
      ++at;
    }
  }
  return name + " is a RIFF MIDI file without a whole \"data\" chunk, which would hold its MIDI file";
}

// The tempo map: seconds at a tick are counted from the last change of
// tempo.
class TempoMap {
 public:
  explicit TempoMap(std::uint32_t division) : division_(division) {}

  double seconds_at(std::uint64_t tick) const {
    return seconds_ + static_cast<double>(tick - tick_) * tempo_ / (1e6 * division_);
  }

  void change(std::uint64_t tick, double seconds, std::uint32_t tempo) {
    tick_ = tick;
    seconds_ = seconds;
    tempo_ = tempo;
  }

 private:
  std::uint32_t division_;
  std::uint64_t tick_ = 0;
  double seconds_ = 0;
  std::uint32_t tempo_ = default_tempo;
};

// The order of messages at one tick: note-offs, the rest, note-ons, and
// last the note-offs of notes begun at that tick in their own track.
enum Order { ending = 0, other = 1, beginning = 2, ending_begun = 3 };

struct Timed {
  Order order;
  std::uint8_t status, data1, data2;
};

// The messages of one tick, across the tracks, and a tempo set then; one
// tick after another, so that its room is made once.
class Tick {
 public:
  std::uint64_t tick() const { return tick_; }
  double seconds() const { return seconds_; }

  void begin(std::uint64_t tick, double seconds) {
    tick_ = tick;
    seconds_ = seconds;
  }

  // Takes the events of `reader`'s track at this tick. Returns the ticks to
  // its next events, or 0 at its End of Track.
  std::uint32_t take(TrackReader& reader) {
    std::string unused;  // the file was checked whole
    std::uint32_t delta = 0;
    for (;;) {
      Event event;
      reader.event(event, unused);
      if (is_end_of_track(event)) break;
      if (is_tempo(event)) tempo_ = big_endian(event.data, 0, 3);
      if (event.kind == Event::channel) messages_.push_back({order_of(event), event.status, event.data1, event.data2});
      reader.delta(delta, unused);
      if (delta != 0) break;
    }
    for (int key : begun_keys_) begun_[key] = false;
    begun_keys_.clear();
    return delta;
  }

  // Gives the messages in their order, and moves `tempo_map` on by a tempo
  // set at this tick.
  void give(const std::function<void(const Message&)>& each, TempoMap& tempo_map) {
    std::stable_sort(messages_.begin(), messages_.end(),
                     [](const Timed& a, const Timed& b) { return a.order < b.order; });
    for (const Timed& timed : messages_) each({seconds_, timed.status, timed.data1, timed.data2});
    messages_.clear();
    if (tempo_ != 0) tempo_map.change(tick_, seconds_, tempo_);
    tempo_ = 0;
  }

 private:
  // Marks a note-on's key as begun in the track being taken.
  Order order_of(const Event& event) {
    const int kind = event.status & 0xF0;
    const int key = (event.status & 0x0F) * 128 + event.data1;
    if (kind == 0x80 || (kind == 0x90 && event.data2 == 0)) return begun_[key] ? ending_begun : ending;
    if (kind != 0x90) return other;
    if (!begun_[key]) begun_keys_.push_back(key);
    begun_[key] = true;
    return beginning;
  }

  std::uint64_t tick_ = 0;
  double seconds_ = 0;
  std::uint32_t tempo_ = 0;  // a tempo set at this tick, or 0
  std::vector<Timed> messages_;
  // The note-ons of the track being taken, by channel and key.
  std::array<bool, 16 * 128> begun_{};
  std::vector<int> begun_keys_;
};

// Gives the messages of checked `tracks` in order of time: the tracks
// merged by tick, a queue of each track's next tick, the lowest tick first
// and, at one tick, the first track first. Ticks are counted in 64 bits: a
// track's delta times may add up past 2^32. Returns when the last track
// ends, in seconds.
double merge(const std::vector<std::string_view>& tracks, std::uint32_t division,
             const std::function<void(const Message&)>& each) {
  std::vector<TrackReader> readers;
  readers.reserve(tracks.size());
  using Next = std::pair<std::uint64_t, std::size_t>;  // tick, track
  std::priority_queue<Next, std::vector<Next>, std::greater<>> queue;
  std::string unused;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    readers.emplace_back(tracks[t]);
    std::uint32_t delta;
    readers[t].delta(delta, unused);
    queue.push({delta, t});
  }
  TempoMap tempo_map(division);
  Tick tick;
  bool first = true;
  while (!queue.empty()) {
    const auto [at, t] = queue.top();
    queue.pop();
    if (first || at != tick.tick()) {
      if (!first) tick.give(each, tempo_map);
      first = false;
      tick.begin(at, tempo_map.seconds_at(at));
    }
    if (const std::uint32_t delta = tick.take(readers[t]); delta != 0) queue.push({at + delta, t});
  }
  if (first) return 0;
  tick.give(each, tempo_map);
  return tick.seconds();
}

}  // namespace

std::variant<FileEnd, std::string> read_messages(std::string_view bytes, std::string_view file_name,
                                                 const std::function<void(const Message&)>& each) {
  const std::string name(file_name);
  if (bytes.substr(0, 4) == "RIFF") {
    auto data = riff_midi_data(bytes, name);
    if (auto* fault = std::get_if<std::string>(&data)) return *fault;
    bytes = std::get<std::string_view>(data);
  }
  auto header = read_header(bytes, name);
  if (auto* fault = std::get_if<std::string>(&header)) return *fault;
  std::vector<std::string> warnings;
  auto tracks = read_tracks(bytes, std::get<Header>(header), name, warnings);
  if (auto* fault = std::get_if<std::string>(&tracks)) return *fault;
  return FileEnd{merge(std::get<0>(tracks), std::get<Header>(header).division, each), std::move(warnings)};
}

}  // namespace midi
