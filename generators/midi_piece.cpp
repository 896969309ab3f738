#include "generators/midi_piece.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <tuple>

#include <smf.h>

#include "rules/names.h"

namespace midi {
namespace {

// libsmf tells what it cannot read through GLib's log, which would print it
// on stderr beside our own line; while a file is loaded, its messages are
// kept instead, and the first one becomes the reason we give.
class LogCapture {
 public:
  LogCapture() { previous_ = g_log_set_default_handler(&LogCapture::keep, this); }
  ~LogCapture() { g_log_set_default_handler(previous_, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& first() const { return first_; }

 private:
  static void keep(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* capture = static_cast<LogCapture*>(self);
    if (capture->first_.empty() && message) capture->first_ = message;
  }

  GLogFunc previous_;
  std::string first_;
};

struct SmfDeleter {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};

// One channel message of the file, in the order it takes effect.
struct Event {
  int pulses;
  int order;  // at one instant: note-offs, then controllers, then note-ons
  int track;
  int number;
  double seconds;
  unsigned char status, data1, data2;
};

std::string reason_of(const std::string& library_message) {
  // libsmf's messages open with "SMF error: " and end with a full stop.
  std::string reason = library_message;
  for (std::string_view opening : {"SMF error: ", "SMF warning: "}) {
    if (reason.compare(0, opening.size(), opening) == 0) reason.erase(0, opening.size());
  }
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// What keeps libsmf from reading a track, or "" when nothing does. libsmf
// stops the whole program with an assertion where a track runs out without
// an End of Track event, and where it meets an escape event (F7), so a track
// is walked here first, event by event, by the lengths of the events alone,
// as strictly as the file format has them: data bytes without the top bit,
// running status only after a channel message.
std::string track_fault(std::string_view track) {
  const std::string cut = "does not run to its End of Track event";
  std::size_t at = 0;
  int running = 0;
  auto byte = [&]() -> int { return at < track.size() ? static_cast<unsigned char>(track[at++]) : -1; };
  auto length = [&]() -> long {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      int b = byte();
      if (b < 0) return -1;
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return value;
    }
    return -1;
  };
  while (at < track.size()) {
    if (length() < 0) return cut;  // the delta time
    int status = byte();
    if (status < 0) return cut;
    if (status < 0x80) {
      if (running == 0) return "has a data byte where an event should begin";
      status = running;
      --at;
    }
    if (status == 0xFF) {
      running = 0;
      const int type = byte();
      const long size = length();
      if (type < 0 || size < 0 || static_cast<std::size_t>(size) > track.size() - at) return cut;
      at += static_cast<std::size_t>(size);
      if (type == 0x2F) return "";
    } else if (status == 0xF0) {
      running = 0;
      const long size = length();
      if (size < 0 || static_cast<std::size_t>(size) > track.size() - at) return cut;
      at += static_cast<std::size_t>(size);
    } else if (status == 0xF7) {
      return "holds an escape event (F7), which libsmf cannot read";
    } else if (status >= 0x80 && status < 0xF0) {
      running = status;
      const std::size_t data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      if (data > track.size() - at) return cut;
      for (std::size_t i = 0; i < data; ++i) {
        if (static_cast<unsigned char>(track[at++]) & 0x80) return "has a data byte with its top bit set";
      }
    } else {
      return "holds a system message, which has no place in a file";
    }
  }
  return cut;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

}  // namespace

std::variant<Piece, std::string> read_piece(std::string_view bytes, std::string_view file_name) {
  const std::string name(file_name);
  // What libsmf does not say plainly is checked here from the header chunk:
  // that the file is MIDI at all, and its time division.
  if (bytes.size() < 4 || bytes.substr(0, 4) != "MThd") {
    return name + " is not a MIDI file: it does not begin with \"MThd\"";
  }
  if (bytes.size() < 14) return name + " is cut short: its header chunk is incomplete";
  if (bytes.size() > (1u << 28)) return name + " is larger than 256 MB; no MIDI piece is that long";
  const auto format = static_cast<unsigned char>(bytes[9]) | static_cast<unsigned char>(bytes[8]) << 8;
  if (static_cast<unsigned char>(bytes[12]) & 0x80) {
    return name + " counts its time in SMPTE frames; only files that count in beats (ticks per quarter note) are played";
  }
  if (format > 1) {
    return name + " is a MIDI file of format " + std::to_string(format) +
           "; only formats 0 and 1 (one piece) are played";
  }

  // A file cut short would lose its last notes without a word from libsmf:
  // every chunk must be there in full, and every track the header names.
  {
    const int tracks_named = static_cast<unsigned char>(bytes[11]) | static_cast<unsigned char>(bytes[10]) << 8;
    std::size_t at = 8 + (static_cast<std::size_t>(static_cast<unsigned char>(bytes[4])) << 24 |
                          static_cast<std::size_t>(static_cast<unsigned char>(bytes[5])) << 16 |
                          static_cast<std::size_t>(static_cast<unsigned char>(bytes[6])) << 8 |
                          static_cast<std::size_t>(static_cast<unsigned char>(bytes[7])));
    int tracks = 0;
    while (at < bytes.size()) {
      if (bytes.size() - at < 8) return name + " is cut short: it ends inside a chunk's header";
      std::size_t length = 0;
      for (int i = 4; i < 8; ++i) length = length << 8 | static_cast<unsigned char>(bytes[at + i]);
      const bool track = bytes.substr(at, 4) == "MTrk";
      if (track) ++tracks;
      if (bytes.size() - at - 8 < length) {
        return name + " is cut short: its " + (track ? "track " + std::to_string(tracks) : "last chunk") +
               " ends after the end of the file";
      }
      if (track) {
        if (auto fault = track_fault(bytes.substr(at + 8, length)); !fault.empty()) {
          return name + " is damaged: its track " + std::to_string(tracks) + " " + fault;
        }
      }
      at += 8 + length;
    }
    if (tracks < tracks_named) {
      return name + " is cut short: it holds " + std::to_string(tracks) + " of the " + std::to_string(tracks_named) +
             " tracks its header names";
    }
    // libsmf would read the tracks the header names and drop the others unsaid.
    if (tracks > tracks_named) {
      return name + " is damaged: its header names " + std::to_string(tracks_named) +
             (tracks_named == 1 ? " track" : " tracks") + ", and it holds " + std::to_string(tracks);
    }
  }

  std::unique_ptr<smf_t, SmfDeleter> smf;
  std::string library_message;
  {
    LogCapture capture;
    smf.reset(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
    library_message = capture.first();
  }
  // libsmf drops what follows a fault in a track, and says so: a piece
  // with notes missing is not played.
  if (!smf || !library_message.empty()) {
    std::string reason = reason_of(library_message);
    return name + " cannot be read as a MIDI file" + (reason.empty() ? "" : ": " + reason);
  }

  std::vector<Event> events;
  double last_seconds = 0;
  for (int t = 1; t <= smf->number_of_tracks; ++t) {
    smf_track_t* track = smf_get_track_by_number(smf.get(), t);
    if (!track) continue;
    for (int e = 1; e <= track->number_of_events; ++e) {
      smf_event_t* event = smf_track_get_event_by_number(track, e);
      if (!event) continue;
      last_seconds = std::max(last_seconds, event->time_seconds);
      if (event->midi_buffer_length < 3) continue;
      const unsigned char* data = event->midi_buffer;
      const int kind = data[0] & 0xF0;
      int order;
      if (kind == 0x80 || (kind == 0x90 && data[2] == 0)) {
        order = 0;
      } else if (kind == 0xB0) {
        order = 1;
      } else if (kind == 0x90) {
        order = 2;
      } else {
        continue;
      }
      events.push_back({event->time_pulses, order, t, e, event->time_seconds, data[0], data[1], data[2]});
    }
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return std::tie(a.pulses, a.order, a.track, a.number) < std::tie(b.pulses, b.order, b.track, b.number);
  });

  // The notes as they sound: a key held down, or let go while the pedal is.
  struct Sounding {
    int note = -1;  // index into notes, or -1
    bool let_go = false;
  };
  std::array<std::array<Sounding, 128>, 16> sounding{};
  std::array<bool, 16> pedal_down{};
  Piece piece;
  std::vector<Note>& notes = piece.notes;
  auto end_note = [&](Sounding& s, double seconds) {
    if (s.note >= 0) notes[s.note].end = seconds;
    s = {};
  };
  for (const Event& event : events) {
    const int channel = event.status & 0x0F;
    const int kind = event.status & 0xF0;
    if (kind == 0xB0) {
      if (event.data1 != 64) continue;
      const bool down = event.data2 >= 64;
      if (pedal_down[channel] && !down) {
        for (Sounding& s : sounding[channel]) {
          if (s.let_go) end_note(s, event.seconds);
        }
      }
      pedal_down[channel] = down;
      continue;
    }
    const int pitch = event.data1 & 0x7F;
    Sounding& s = sounding[channel][pitch];
    if (event.order == 0) {
      if (pedal_down[channel]) {
        s.let_go = s.note >= 0;
      } else {
        end_note(s, event.seconds);
      }
      continue;
    }
    if (channel == drum_channel) {
      ++piece.drum_notes;
      continue;
    }
    // The same key struck again ends the note it still sounds.
    end_note(s, event.seconds);
    s.note = static_cast<int>(notes.size());
    notes.push_back({event.seconds, -1, pitch, event.data2 & 0x7F, channel});
  }
  // A note never let go ends with the file.
  for (Note& note : notes) {
    if (note.end < 0) note.end = last_seconds;
  }
  std::erase_if(notes, [](const Note& note) { return !(note.end > note.start); });
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return std::tie(a.start, a.pitch, a.channel) < std::tie(b.start, b.pitch, b.channel);
  });

  if (notes.empty()) {
    if (piece.drum_notes > 0) {
      return name + " holds only drum notes (channel 10), and drums are not played";
    }
    return name + " holds no notes";
  }
  const double most_seconds = static_cast<double>(pipeline::most_samples - 1) / voice::sample_rate -
                              release_seconds;
  double end = 0;
  for (const Note& note : notes) end = std::max(end, note.end);
  if (!(end <= most_seconds)) {
    return name + " lasts " + seconds_text(end) + ", longer than a WAV file holds (" +
           seconds_text(most_seconds) + ")";
  }
  return piece;
}

Allocation allocate(const std::vector<Note>& notes, int voices) {
  Allocation allocation;
  allocation.voice_of.assign(notes.size(), -1);
  // When each voice is free again; the voices beyond `voices` count how
  // many a set would need to hold every note.
  std::vector<double> free_at;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    auto voice = std::find_if(free_at.begin(), free_at.end(), [&](double at) { return at <= note.start; });
    if (voice == free_at.end()) {
      free_at.push_back(note.end);
      voice = free_at.end() - 1;
    } else {
      *voice = note.end;
    }
    const int index = static_cast<int>(voice - free_at.begin());
    if (index < voices) {
      allocation.voice_of[i] = index;
    } else {
      if (allocation.left_out == 0) allocation.first_left_out = note.start;
      ++allocation.left_out;
    }
  }
  allocation.most_at_once = static_cast<int>(free_at.size());
  return allocation;
}

double frequency_of(int pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

int amplitude_of(int velocity, int voices) { return 32767 * velocity / (127 * voices); }

long piece_samples(const Piece& piece) {
  double end = 0;
  for (const Note& note : piece.notes) end = std::max(end, note.end);
  return 1 + voice::samples_for(end + release_seconds);
}

std::vector<voice::Pair> voice_pairs(const Piece& piece, const Allocation& allocation, int voices, int k) {
  const long total = piece_samples(piece);
  const long release = voice::samples_for(release_seconds);
  const voice::Envelope envelope{.attack = 0.01, .decay = 0.6, .sustain = 0.55, .release = release_seconds};
  // The voice's notes in order; each starts no sooner than the one before
  // it ended, and its release is cut short by the next.
  std::vector<const Note*> mine;
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    if (allocation.voice_of[i] == k - 1) mine.push_back(&piece.notes[i]);
  }
  voice::Voice v;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const Note& note = *mine[i];
    const long start = 1 + voice::samples_for(note.start);
    const long next = i + 1 < mine.size() ? 1 + voice::samples_for(mine[i + 1]->start) : total;
    const long end = std::min(next, 1 + voice::samples_for(note.end) + release);
    v.rest(start - v.samples());
    v.tone(frequency_of(note.pitch), end - start, amplitude_of(note.velocity, voices), envelope);
  }
  v.rest(total - v.samples());
  return v.pairs();
}

std::string left_out_warning(const Piece& piece, const Allocation& allocation, std::string_view prefix,
                             int voices) {
  std::string text;
  if (allocation.left_out > 0) {
    const int needed = allocation.most_at_once;
    text = std::to_string(allocation.left_out) + (allocation.left_out == 1 ? " note" : " notes") +
           " left out, the first at " + seconds_text(allocation.first_left_out) + ": " + std::to_string(needed) +
           " sound at once, and the set has " + std::to_string(voices) + (voices == 1 ? " voice" : " voices");
    if (needed <= most_voices) {
      text += "; a set of " + std::to_string(needed) + " holds them all (scripts/lay-out --midi " +
              std::string(piece_file) + " " + std::string(prefix) + std::to_string(needed) + " DIR)";
    } else {
      text += "; no set holds them all, a set has at most " + std::to_string(most_voices);
    }
  }
  if (piece.drum_notes > 0) {
    text += text.empty() ? "" : "; ";
    text += std::to_string(piece.drum_notes) + " drum " + (piece.drum_notes == 1 ? "note" : "notes") +
            " (channel 10) left out" + (allocation.left_out > 0 ? " too" : "");
  }
  return text.empty() ? text : std::string(piece_file) + ": " + text;
}

}  // namespace midi
