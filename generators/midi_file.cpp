#include "generators/midi_file.h"

#include <algorithm>
#include <array>
#include <queue>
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

// The order of messages at one tick: note-offs, the rest, note-ons, and
// last the note-offs of notes begun at that tick in their own track.
enum Order { ending = 0, other = 1, beginning = 2, ending_begun = 3 };

struct Timed {
  Order order;
  std::uint8_t status, data1, data2;
};

}  // namespace

std::variant<FileEnd, std::string> read_messages(std::string_view bytes, std::string_view file_name,
                                                 const std::function<void(const Message&)>& each) {
  const std::string name(file_name);
  if (bytes.size() < 4 || bytes.substr(0, 4) != "MThd") {
    return name + " is not a MIDI file: it does not begin with \"MThd\"";
  }
  if (bytes.size() < 14) return name + " is cut short: its header chunk is incomplete";
  const std::uint32_t header_length = big_endian(bytes, 4, 4);
  if (header_length < 6) {
    return name + " is damaged: its header chunk holds " + std::to_string(header_length) + " bytes, not 6";
  }
  const std::uint32_t format = big_endian(bytes, 8, 2);
  const std::uint32_t tracks_named = big_endian(bytes, 10, 2);
  const std::uint32_t division = big_endian(bytes, 12, 2);
  if (division & 0x8000) {
    return name + " counts its time in SMPTE frames; only files that count in beats (ticks per quarter note) are played";
  }
  if (division == 0) {
    return name + " is damaged: its header gives a quarter note 0 ticks, so no time could pass";
  }
  if (format > 1) {
    return name + " is a MIDI file of format " + std::to_string(format) +
           "; only formats 0 and 1 (one piece) are played";
  }

  // Every chunk in full, every track read to its end, and as many tracks as
  // the header names: a file cut short or damaged would lose notes unsaid.
  std::vector<std::string_view> tracks;
  for (std::size_t at = 8 + static_cast<std::size_t>(header_length); at < bytes.size();) {
    if (bytes.size() - at < 8) return name + " is cut short: it ends inside a chunk's header";
    const std::size_t length = big_endian(bytes, at + 4, 4);
    const bool track = bytes.substr(at, 4) == "MTrk";
    if (bytes.size() - at - 8 < length) {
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
  if (tracks.size() < tracks_named) {
    return name + " is cut short: it holds " + std::to_string(tracks.size()) + " of the " +
           std::to_string(tracks_named) + " tracks its header names";
  }
  if (tracks.size() > tracks_named) {
    return name + " is damaged: its header names " + std::to_string(tracks_named) +
           (tracks_named == 1 ? " track" : " tracks") + ", and it holds " + std::to_string(tracks.size());
  }

  // The tracks merged by tick: a queue of each track's next tick, the
  // lowest tick first and, at one tick, the first track first. Ticks are
  // counted in 64 bits: a track's delta times may add up past 2^32.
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

  // The tempo map: seconds at a tick are counted from the last tempo change.
  std::uint64_t tempo_tick = 0;
  double tempo_seconds = 0;
  std::uint32_t tempo = default_tempo;
  auto seconds_at = [&](std::uint64_t tick) {
    return tempo_seconds + static_cast<double>(tick - tempo_tick) * tempo / (1e6 * division);
  };

  std::vector<Timed> group;  // the messages of one tick
  std::uint64_t group_tick = 0;
  double group_seconds = 0;
  std::uint32_t group_tempo = 0;  // a tempo set at the group's tick, or 0
  auto flush = [&] {
    std::stable_sort(group.begin(), group.end(), [](const Timed& a, const Timed& b) { return a.order < b.order; });
    for (const Timed& timed : group) each({group_seconds, timed.status, timed.data1, timed.data2});
    group.clear();
    if (group_tempo != 0) {
      tempo_seconds = group_seconds;
      tempo_tick = group_tick;
      tempo = group_tempo;
      group_tempo = 0;
    }
  };
  // The note-ons of one track at the current tick, by channel and key.
  std::array<bool, 16 * 128> begun{};
  std::vector<int> begun_keys;
  double end_seconds = 0;
  bool first = true;
  while (!queue.empty()) {
    const auto [tick, t] = queue.top();
    queue.pop();
    if (first || tick != group_tick) {
      if (!first) flush();
      first = false;
      group_tick = tick;
      group_seconds = seconds_at(tick);
    }
    end_seconds = group_seconds;
    TrackReader& reader = readers[t];
    for (;;) {
      Event event;
      reader.event(event, unused);
      if (is_end_of_track(event)) break;
      if (is_tempo(event)) group_tempo = big_endian(event.data, 0, 3);
      if (event.kind == Event::channel) {
        const int kind = event.status & 0xF0;
        const int key = (event.status & 0x0F) * 128 + event.data1;
        Order order = other;
        if (kind == 0x80 || (kind == 0x90 && event.data2 == 0)) {
          order = begun[key] ? ending_begun : ending;
        } else if (kind == 0x90) {
          order = beginning;
          if (!begun[key]) begun_keys.push_back(key);
          begun[key] = true;
        }
        group.push_back({order, event.status, event.data1, event.data2});
      }
      std::uint32_t delta;
      reader.delta(delta, unused);
      if (delta != 0) {
        queue.push({tick + delta, t});
        break;
      }
    }
    for (int key : begun_keys) begun[key] = false;
    begun_keys.clear();
  }
  if (!first) flush();
  return FileEnd{end_seconds};
}

}  // namespace midi
