#include "generators/midi_piece.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "generators/midi_file.h"
#include "rules/names.h"

namespace midi {
namespace {

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

}  // namespace

const voice::Instrument& instrument_of(int program) {
  using namespace voice::instruments;
  // A table, one line an entry, laid out by hand.
  // clang-format off
  static const voice::Instrument* const families[16] = {
      &piano, &mallet, &organ, &guitar, &bass, &strings, &ensemble, &brass,
      &reed,  &flute,  &lead,  &pad,    &synth_effects, &ethnic, &percussive, &sound_effects};
  switch (program) {
    case 19: return church_organ;
    case 29: case 30: return overdrive;                      // overdriven and distortion guitars
    case 45: case 46: case 47: return plucked;               // pizzicato strings, harp, timpani
    case 52: case 53: case 54: return choir;                 // choir, voice oohs, synth voice
    case 71: return clarinet;
    default: return *families[std::clamp(program, 0, 127) / 8];
  }
  // clang-format on
}

double held_until(const Note& note) {
  // A note, however short, sounds for a few swings at least: 30 ms, or
  // four half periods of a low note.
  const double shortest = note.is_drum() ? shortest_seconds : std::max(shortest_seconds, 2 / frequency_of(note.pitch));
  return std::max(note.end, note.start + shortest);
}

double sound_end(const Note& note) {
  return note.is_drum() ? held_until(note) : held_until(note) + instrument_of(note.program).envelope.release;
}

bool sounds_before(const Note& note, double seconds) {
  // A tone draws nothing until three half periods fit (voice.h); a sample
  // either side for the rounding.
  return note.start < seconds &&
         (note.is_drum() || seconds - note.start >= 1.5 / frequency_of(note.pitch) + 2 / voice::sample_rate);
}

bool no_drum(const Note& note) { return note.is_drum() && (note.pitch < 35 || note.pitch > 81); }

bool too_high(const Note& note) {
  return !note.is_drum() && !(voice::sample_rate / (2 * frequency_of(note.pitch)) >= 2);
}

voice::Drum drum_of(int key) {
  using namespace voice::drums;
  // A tom tuned by `ratio` from voice.h's middle one.
  auto tuned = [](double ratio) {
    voice::Drum drum = tom;
    drum.from *= ratio;
    drum.to *= ratio;
    return drum;
  };
  // A table, one line an entry, laid out by hand.
  // clang-format off
  switch (key) {
    case 35: case 36: return kick;                       // bass drums
    case 37: case 38: case 39: case 40: return snare;    // side stick, snares, hand clap
    case 41: return tuned(0.55);                         // low floor tom
    case 43: return tuned(0.65);                         // high floor tom
    case 45: return tuned(0.78);                         // low tom
    case 47: return tuned(0.9);                          // low-mid tom
    case 48: return tuned(1.05);                         // hi-mid tom
    case 50: return tuned(1.25);                         // high tom
    case 46: return open_hat;
    case 49: case 52: case 55: case 57: return crash;    // crashes, Chinese, splash
    case 51: case 53: case 59: case 58: return ride;     // rides, ride bell, vibraslap
    case 56: return tuned(4);                            // cowbell
    case 60: return tuned(2.6);                          // bongos
    case 61: return tuned(2.2);
    case 62: return tuned(1.9);                          // congas
    case 63: return tuned(1.8);
    case 64: return tuned(1.5);
    case 65: return tuned(2.0);                          // timbales
    case 66: return tuned(1.7);
    case 67: return tuned(5);                            // agogos
    case 68: return tuned(4.2);
    case 71: case 72: return tuned(8);                   // whistles
    case 75: return tuned(6);                            // claves
    case 76: return tuned(5);                            // wood blocks
    case 77: return tuned(4);
    case 78: return tuned(3);                            // cuicas
    case 79: return tuned(2.5);
    case 81: return open_hat;                            // open triangle
    // Closed and pedal hi-hats, tambourine, shakers, guiro, mute triangle;
    // the keys outside the map are never played (no_drum()).
    default: return closed_hat;
  }
  // clang-format on
}

namespace {

// A setting at the instant of the one before replaces it; one that changes
// nothing is not kept.
void set(std::vector<Setting>& settings, double seconds, double value) {
  if (settings.back().value == value) return;
  if (settings.back().seconds == seconds) {
    settings.back().value = value;
    if (settings.size() > 1 && settings[settings.size() - 2].value == value) settings.pop_back();
    return;
  }
  settings.push_back({seconds, value});
}

// One channel as its messages leave it: the notes it sounds, its pedal, its
// program and its controllers, and the piece's notes and settings it
// writes. A note's end stays -1 until its key is let go.
class Channel {
 public:
  Channel(Piece& piece, int number) : piece_(piece), number_(number) {}

  void note_on(double seconds, int key, int velocity) {
    Sounding& s = sounding_[key];
    // The same key struck again ends the note it still sounds.
    end_note(s, seconds);
    s.note = static_cast<int>(piece_.notes.size());
    // A drum rings for its own length: only a stroke of its key again
    // stops it sooner.
    const double end = number_ == drum_channel ? seconds + drum_of(key).length : -1;
    piece_.notes.push_back({seconds, end, key, velocity, number_, program_});
  }

  void note_off(double seconds, int key) {
    if (number_ == drum_channel) return;
    Sounding& s = sounding_[key];
    if (pedal_down_) {
      s.let_go = s.note >= 0;
    } else {
      end_note(s, seconds);
    }
  }

  void controller(double seconds, int controller, int value) {
    switch (controller) {
      case 7:
        volume_ = value;
        set_gain(seconds);
        break;
      case 11:
        expression_ = value;
        set_gain(seconds);
        break;
      case 64: pedal(seconds, value >= 64); break;
      case 101: rpn_msb_ = value; break;
      case 100: rpn_lsb_ = value; break;
      // Choosing an NRPN leaves no RPN chosen.
      case 99:
      case 98: rpn_msb_ = rpn_lsb_ = 127; break;
      case 6:
      case 38: data_entry(seconds, controller, value); break;
      case 121: reset_all_controllers(seconds); break;
    }
  }

  void program_change(int program) { program_ = program; }

  // `bend` in 14 bits, 8192 the middle.
  void pitch_bend(double seconds, int bend) {
    bend_ = bend;
    set_bend(seconds);
  }

 private:
  // A note as it sounds: a key held down, or let go while the pedal is.
  struct Sounding {
    int note = -1;  // index into the piece's notes, or -1
    bool let_go = false;
  };

  void pedal(double seconds, bool down) {
    if (pedal_down_ && !down) {
      for (Sounding& s : sounding_) {
        if (s.let_go) end_note(s, seconds);
      }
    }
    pedal_down_ = down;
  }

  // RPN 0, the bend's range: its semitones (controller 6) and cents (38).
  void data_entry(double seconds, int controller, int value) {
    if (rpn_msb_ != 0 || rpn_lsb_ != 0) return;
    (controller == 6 ? range_semitones_ : range_cents_) = value;
    set_bend(seconds);
  }

  void reset_all_controllers(double seconds) {
    expression_ = 127;
    bend_ = 8192;
    rpn_msb_ = rpn_lsb_ = 127;
    set_gain(seconds);
    set_bend(seconds);
    pedal(seconds, false);
  }

  void end_note(Sounding& s, double seconds) {
    if (s.note >= 0) {
      Note& note = piece_.notes[s.note];
      note.end = note.end < 0 ? seconds : std::min(note.end, seconds);
    }
    s = {};
  }

  void set_gain(double seconds) { set(piece_.gain[number_], seconds, gain_of(volume_) * gain_of(expression_)); }

  void set_bend(double seconds) {
    set(piece_.bend[number_], seconds, (bend_ - 8192) / 8192.0 * (range_semitones_ + range_cents_ / 100.0));
  }

  Piece& piece_;
  int number_;
  std::array<Sounding, 128> sounding_{};
  bool pedal_down_ = false;
  int program_ = 0;
  // The controllers as General MIDI starts them.
  int volume_ = 100;
  int expression_ = 127;
  int bend_ = 8192;
  int rpn_msb_ = 127, rpn_lsb_ = 127;  // the RPN selected, 127/127 none
  int range_semitones_ = 2, range_cents_ = 0;
};

// Gives `message` to the method of `channel` for its kind. Aftertouch
// (A0, D0) changes nothing here.
void dispatch(Channel& channel, const Message& message) {
  const double seconds = message.seconds;
  switch (message.status & 0xF0) {
    case 0x80: channel.note_off(seconds, message.data1); break;
    case 0x90:
      // A note-on of velocity 0 ends a note.
      if (message.data2 == 0) {
        channel.note_off(seconds, message.data1);
      } else {
        channel.note_on(seconds, message.data1, message.data2);
      }
      break;
    case 0xB0: channel.controller(seconds, message.data1, message.data2); break;
    case 0xC0: channel.program_change(message.data1); break;
    case 0xE0: channel.pitch_bend(seconds, message.data1 | message.data2 << 7); break;
  }
}

// A note never let go ends with the file; the notes in order of start,
// then pitch, then channel.
void finish_notes(std::vector<Note>& notes, double last_seconds) {
  for (Note& note : notes) {
    if (note.end < 0) note.end = last_seconds;
  }
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return std::tie(a.start, a.pitch, a.channel) < std::tie(b.start, b.pitch, b.channel);
  });
}

// Why the notes of a file that was read cannot be played, or "".
std::string notes_fault(const std::vector<Note>& notes, const std::string& name) {
  if (notes.empty()) return name + " holds no notes";
  const double most_seconds = static_cast<double>(rules::most_samples - 1) / voice::sample_rate;
  double end = 0;
  for (const Note& note : notes) end = std::max(end, sound_end(note));
  if (!(end <= most_seconds)) {
    return name + " lasts " + seconds_text(end) + ", longer than a WAV file holds (" + seconds_text(most_seconds) + ")";
  }
  return "";
}

}  // namespace

std::variant<Piece, std::string> read_piece(std::string_view bytes, std::string_view file_name) {
  Piece piece;
  std::vector<Channel> channels;
  channels.reserve(16);
  for (int number = 0; number < 16; ++number) channels.emplace_back(piece, number);
  auto read = read_messages(bytes, file_name,
                            [&](const Message& message) { dispatch(channels[message.status & 0x0F], message); });
  if (auto* fault = std::get_if<std::string>(&read)) return *fault;
  finish_notes(piece.notes, std::get<FileEnd>(read).seconds);
  piece.warnings = std::move(std::get<FileEnd>(read).warnings);
  if (auto fault = notes_fault(piece.notes, std::string(file_name)); !fault.empty()) return fault;
  return piece;
}

double loudness_at(const Piece& piece, const Note& note, double seconds) {
  const double since = seconds - note.start;
  double envelope;
  if (note.is_drum()) {
    const voice::Drum drum = drum_of(note.pitch);
    envelope = drum.level * (drum.decay > 0 ? std::exp(-since / drum.decay) : 1);
  } else {
    const voice::Envelope& e = instrument_of(note.program).envelope;
    envelope = e.sustain + (1 - e.sustain) * std::exp(-since / e.decay);
    // After the key is let go, the release fades it out in a straight line.
    const double released = seconds - held_until(note);
    if (released > 0) envelope *= e.release > 0 ? std::max(0.0, 1 - released / e.release) : 0;
  }
  return gain_of(note.velocity) * setting_at(piece.gain[note.channel], seconds) * envelope;
}

namespace {

constexpr std::size_t no_note = static_cast<std::size_t>(-1);

// A voice as the allocation goes: the note it holds, and until when.
struct Holding {
  std::size_t note = no_note;
  double sounds = 0;  // when its note's sound, its release too, ends
};

// The lowest voice whose note's sound has ended at `seconds`, or -1.
int free_voice(const std::vector<Holding>& holding, double seconds) {
  for (int k = 0; k < static_cast<int>(holding.size()); ++k) {
    if (holding[k].note == no_note || holding[k].sounds <= seconds) return k;
  }
  return -1;
}

// The notes that may give way when note `next` finds every voice sounding
// one: voice k's note for k below the voices, and `next` as the voice
// after the last.
struct Contenders {
  const std::vector<Holding>& holding;
  std::size_t next;

  int voices() const { return static_cast<int>(holding.size()); }
  std::size_t operator[](int k) const { return k < voices() ? holding[k].note : next; }
};

// The contenders of the highest and the lowest pitch, drums aside (-1 if
// all are drums); of equal pitches, the earlier in the order of notes.
std::pair<int, int> outer_pitches(const std::vector<Note>& notes, const Contenders& contenders) {
  int highest = -1, lowest = -1;
  for (int k = 0; k <= contenders.voices(); ++k) {
    const Note& c = notes[contenders[k]];
    if (c.is_drum()) continue;
    auto earlier = [&](int other) { return contenders[k] < contenders[other]; };
    if (highest < 0 || c.pitch > notes[contenders[highest]].pitch ||
        (c.pitch == notes[contenders[highest]].pitch && earlier(highest))) {
      highest = k;
    }
    if (lowest < 0 || c.pitch < notes[contenders[lowest]].pitch ||
        (c.pitch == notes[contenders[lowest]].pitch && earlier(lowest))) {
      lowest = k;
    }
  }
  return {highest, lowest};
}

// The contender that gives way at `seconds`: a note in its release, if
// one is, before any note still held; else the highest and the lowest
// pitched keep their voices. Of those that may go the quietest goes, of
// equally quiet ones the older, of equally old ones the later in the order
// of notes; where every one is the highest or the lowest, the lowest.
int giving_way(const Piece& piece, const Contenders& contenders, double seconds) {
  const std::vector<Note>& notes = piece.notes;
  auto in_release = [&](int k) { return k < contenders.voices() && held_until(notes[contenders[k]]) <= seconds; };
  bool releases = false;
  for (int k = 0; k < contenders.voices(); ++k) releases = releases || in_release(k);
  const auto [highest, lowest] = outer_pitches(notes, contenders);
  int goes = -1;
  double goes_loudness = 0;
  for (int k = 0; k <= contenders.voices(); ++k) {
    if (releases ? !in_release(k) : k == highest || k == lowest) continue;
    const Note& c = notes[contenders[k]];
    const double loudness = loudness_at(piece, c, seconds);
    if (goes < 0) {
      goes = k, goes_loudness = loudness;
      continue;
    }
    const Note& g = notes[contenders[goes]];
    if (std::tie(loudness, c.start) < std::tie(goes_loudness, g.start) ||
        (loudness == goes_loudness && c.start == g.start && contenders[k] > contenders[goes])) {
      goes = k, goes_loudness = loudness;
    }
  }
  return goes < 0 ? lowest : goes;
}

// Note i goes at `seconds`: its release cut short if its key was let go,
// the note cut short if it sounded before, else left out, and taken off its
// voice if it would have begun there just then.
void lose(Allocation& allocation, const std::vector<Note>& notes, std::size_t i, double seconds) {
  if (allocation.left_out + allocation.cut_short + allocation.releases_cut == 0) allocation.first_lost = seconds;
  if (held_until(notes[i]) <= seconds) {
    ++allocation.releases_cut;
    return;
  }
  ++(sounds_before(notes[i], seconds) ? allocation.cut_short : allocation.left_out);
  if (notes[i].start == seconds) allocation.voice_of[i] = -1;
}

// The most notes sounding at once, their releases too, whatever the set:
// the sounds' ends at a moment before their starts then.
int most_at_once(const std::vector<Note>& notes) {
  std::vector<std::pair<double, int>> sounds;
  sounds.reserve(2 * notes.size());
  for (const Note& note : notes) {
    if (too_high(note) || no_drum(note)) continue;
    sounds.push_back({note.start, 1});
    sounds.push_back({sound_end(note), -1});
  }
  std::sort(sounds.begin(), sounds.end());
  int sounding = 0, most = 0;
  for (const auto& [seconds, step] : sounds) most = std::max(most, sounding += step);
  return most;
}

}  // namespace

Allocation allocate(const Piece& piece, int voices) {
  const std::vector<Note>& notes = piece.notes;
  Allocation allocation;
  allocation.voice_of.assign(notes.size(), -1);
  std::vector<Holding> holding(static_cast<std::size_t>(voices));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    const double t = note.start;
    if (too_high(note)) {
      ++allocation.too_high;
      continue;
    }
    if (no_drum(note)) {
      ++allocation.no_drum;
      continue;
    }
    // The lowest silent voice. A note keeps its voice to its release's end,
    // so a set of most_at_once voices or more plays every note alike.
    int chosen = free_voice(holding, t);
    if (chosen < 0) {
      const int goes = giving_way(piece, Contenders{holding, i}, t);
      if (goes == voices) {
        lose(allocation, notes, i, t);
        continue;
      }
      lose(allocation, notes, holding[goes].note, t);
      chosen = goes;
    }
    allocation.voice_of[i] = chosen;
    holding[chosen] = {i, sound_end(note)};
  }
  allocation.most_at_once = most_at_once(notes);
  return allocation;
}

double frequency_of(int pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

double gain_of(int value) { return value * value / 16129.0; }

std::array<std::vector<Setting>, 16> settings_at_first(double value) {
  std::array<std::vector<Setting>, 16> settings;
  for (auto& channel : settings) channel = {{0, value}};
  return settings;
}

double setting_at(const std::vector<Setting>& settings, double seconds) {
  auto after = std::upper_bound(settings.begin(), settings.end(), seconds,
                                [](double t, const Setting& setting) { return t < setting.seconds; });
  return after == settings.begin() ? settings.front().value : std::prev(after)->value;
}

int amplitude_of(double gain, double loudest) {
  if (!(loudest > 0)) return 0;
  // gain / loudest first: a gain that is the loudest is 32767 exactly, and
  // the amplitudes of gains that sum to the loudest sum to 32767 at most.
  return static_cast<int>(32767 * (gain / loudest));
}

long piece_samples(const Piece& piece, const Allocation& allocation) {
  long samples = 1;
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    if (allocation.voice_of[i] >= 0) samples = std::max(samples, 1 + voice::samples_for(sound_end(piece.notes[i])));
  }
  return samples;
}

namespace {

// The channel's settings while a note sounds, from sample `start` of the
// voice to `end`, as changes of its sound: the setting at its start, then
// each later one before its end, `value` of each setting as `change` of it.
template <class Change>
std::vector<voice::Change> changes_of(const std::vector<Setting>& settings, double seconds, long start, long end,
                                      Change change) {
  std::vector<voice::Change> changes{{0, change(setting_at(settings, seconds))}};
  auto next = std::upper_bound(settings.begin(), settings.end(), seconds,
                               [](double t, const Setting& setting) { return t < setting.seconds; });
  for (; next != settings.end(); ++next) {
    const long at = 1 + voice::samples_for(next->seconds) - start;
    if (start + at >= end) break;
    changes.push_back({at, change(next->value)});
  }
  return changes;
}

}  // namespace

namespace {

// The most a sound's voice can stray from the zero line at sample t, over
// [start, end): its gain times its wave's largest swing, its attack's rise,
// its envelope's decay and its release there. Each swing's level takes its
// attack and release where the swing ends and its decay where it starts,
// and the transition draws its samples between the level before it and its
// own, never beyond either; so the bound runs `lag`, the longest swing (and
// the return to the zero line), ahead of the attack and behind the decay
// (by two swings) and the release (by one).
struct Bound {
  long start, end;
  double gain;
  double attack;                // samples; 0 for none
  double sustain, decay;        // decay in samples; 0 for none
  double release_end, release;  // samples; release 0 for none
  double lag;

  double rise(long t) const { return attack > 0 ? std::min(1.0, (static_cast<double>(t - start) + lag) / attack) : 1; }
  double fall(long t) const {
    double level = 1;
    if (sustain >= 1) {
      level = sustain;
    } else if (decay > 0) {
      const double since = std::max(0.0, static_cast<double>(t - start) - 2 * lag);
      level = sustain + (1 - sustain) * std::exp(-since / decay);
    }
    if (release > 0) level *= std::clamp((release_end + lag - static_cast<double>(t)) / release, 0.0, 1.0);
    return level;
  }
  // The first sample at which the rise is whole, and the first at which
  // the release has begun to fall: with start and end, the points between
  // which the bound only rises or only falls.
  long risen() const { return attack > lag ? start + static_cast<long>(std::ceil(attack - lag)) : start; }
  long releasing() const { return release > 0 ? static_cast<long>(std::floor(release_end + lag - release)) + 1 : end; }

  double at(long t) const { return t < start || t >= end ? 0 : gain * rise(t) * fall(t); }
  // The most over samples [from, to], all within [start, end): the rise
  // is at its most at the last, the rest at the first.
  double most(long from, long to) const { return gain * rise(to) * fall(from); }
};

// The largest share of the zero line a swing of `wave` reaches, and the
// longest of its swings, a share of the period.
std::pair<double, double> widest_and_longest(const voice::Wave& wave) {
  double widest = 0, longest = 0, from = 0;
  for (const voice::Swing& swing : wave) {
    widest = std::max(widest, std::abs(swing.level));
    longest = std::max(longest, swing.at - from);
    from = swing.at;
  }
  return {widest, longest};
}

Bound bound_of(const Piece& piece, const Note& note, const Sound& sound) {
  const double rate = voice::sample_rate;
  Bound bound{sound.start, sound.end, sound.gain, 0, 0, 0, 0, 0, 0};
  if (note.is_drum()) {
    const voice::Drum drum = drum_of(note.pitch);
    // A tone and its burst, each a share of the stroke, die away no more
    // slowly together than the slower alone.
    const bool mixed = drum.from > 0 && drum.noise > 0;
    bound.gain *= drum.level;
    bound.decay = (mixed ? std::max(drum.decay, drum.noise_decay) : drum.decay) * rate;
    const double lowest = std::min(drum.from, drum.to);
    bound.lag = !(drum.from > 0) ? std::max(2, drum.longest)
                : lowest > 0     ? std::min(rate, std::max(2.0, rate / (2 * lowest)))
                                 : rate;
    if (mixed) bound.lag = std::max<double>(bound.lag, std::max(2, drum.longest));
    // A swing's ends are rounded to samples: one more either side.
    bound.lag += 2;
    return bound;
  }
  const voice::Instrument& instrument = instrument_of(note.program);
  const voice::Envelope& envelope = instrument.envelope;
  const auto [widest, longest] = widest_and_longest(instrument.wave);
  bound.gain *= widest;
  bound.attack = envelope.attack * rate;
  bound.sustain = envelope.sustain;
  bound.decay = envelope.decay * rate;
  bound.release = envelope.release * rate;
  bound.release_end = static_cast<double>(1 + voice::samples_for(held_until(note))) + bound.release;
  // A period at the lowest the bend takes the note, no shorter than the
  // voice draws one.
  double lowest_ratio = 1;
  for (const voice::Change& change : changes_of(piece.bend[note.channel], note.start, sound.start, sound.end,
                                                [](double semitones) { return std::pow(2.0, semitones / 12); })) {
    if (change.value > 0) lowest_ratio = std::min(lowest_ratio, change.value);
  }
  const double period = std::max(4.0, rate / (frequency_of(note.pitch) * lowest_ratio));
  // A swing's ends are rounded to samples, and swings shorter than a
  // sample left out: two more. The tone returns to the zero line over
  // half a period.
  bound.lag = std::max(longest * period + 2, period / 2 + 1);
  return bound;
}

// The loudest sum of `bounds` (sorted by start) at any sample. Between two
// of the points where a bound starts, ends, is whole or begins its release,
// each bound only rises (in its attack) or only falls. Where none rises,
// the sum is at its most at the first sample. Where some do, the span is
// halved until the most each bound reaches in a part, summed, is no more
// than the loudest found, or within a thousandth of the sum at the part's
// ends, or the part is one sample: that most is then counted.
double loudest_sum(const std::vector<Bound>& bounds) {
  std::vector<long> points;
  points.reserve(4 * bounds.size());
  for (const Bound& b : bounds) {
    if (b.start >= b.end) continue;
    for (long point : {b.start, b.risen(), b.releasing(), b.end}) {
      if (point >= b.start && point <= b.end) points.push_back(point);
    }
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  double loudest = 0;
  std::vector<const Bound*> sounding;
  std::size_t next = 0;
  auto sum = [&](long from, long to) {
    double most = 0, first = 0, last = 0;
    for (const Bound* b : sounding) {
      most += b->most(from, to);
      first += b->at(from);
      last += b->at(to);
    }
    return std::tuple{most, first, last};
  };
  std::vector<std::pair<long, long>> parts;
  for (std::size_t p = 0; p + 1 < points.size(); ++p) {
    const long from = points[p], to = points[p + 1] - 1;
    std::erase_if(sounding, [&](const Bound* b) { return b->end <= from; });
    while (next < bounds.size() && bounds[next].start <= from) {
      if (bounds[next].end > from) sounding.push_back(&bounds[next]);
      ++next;
    }
    if (sounding.empty()) continue;
    const bool rising =
        std::any_of(sounding.begin(), sounding.end(), [&](const Bound* b) { return b->risen() > from; });
    if (!rising) {
      double here = 0;
      for (const Bound* b : sounding) here += b->at(from);
      loudest = std::max(loudest, here);
      continue;
    }
    parts.assign(1, {from, to});
    while (!parts.empty()) {
      const auto [a, z] = parts.back();
      parts.pop_back();
      const auto [most, first, last] = sum(a, z);
      if (most <= loudest) continue;
      if (a == z || most - std::max(first, last) <= 1e-3 * most) {
        loudest = most;
        continue;
      }
      const long middle = a + (z - a) / 2;
      parts.push_back({middle + 1, z});
      parts.push_back({a, middle});
    }
  }
  return loudest;
}

}  // namespace

voice::Motion motion_of(const Piece& piece, const Note& note, long start, long end) {
  voice::Motion motion;
  motion.gain = changes_of(piece.gain[note.channel], note.start, start, end, [](double gain) { return gain; });
  if (!note.is_drum()) {
    motion.pitch = changes_of(piece.bend[note.channel], note.start, start, end,
                              [](double semitones) { return std::pow(2.0, semitones / 12); });
  }
  return motion;
}

Sounds sounds_of(const Piece& piece, const Allocation& allocation) {
  const long total = piece_samples(piece, allocation);
  Sounds sounds;
  sounds.samples = total;
  sounds.of_note.resize(piece.notes.size());
  // Each voice's notes in order; each starts no sooner than the one before
  // it ended, and the release of the one before is cut short by it.
  std::vector<std::size_t> last(most_voices, piece.notes.size());
  auto start_of = [](const Note& note) { return 1 + voice::samples_for(note.start); };
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    const int k = allocation.voice_of[i];
    if (k < 0) continue;
    const Note& note = piece.notes[i];
    Sound& sound = sounds.of_note[i];
    sound.start = start_of(note);
    sound.end = std::min(total, 1 + voice::samples_for(sound_end(note)));
    if (last[k] < piece.notes.size()) {
      Sound& before = sounds.of_note[last[k]];
      before.end = std::min(before.end, sound.start);
    }
    last[k] = i;
  }
  // The loudest sum. Each sound is bounded by its gain times the most its
  // wave and envelope can be at each sample (loudest_sum()).
  std::vector<Bound> bounds;
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    if (allocation.voice_of[i] < 0) continue;
    const Note& note = piece.notes[i];
    Sound& sound = sounds.of_note[i];
    double loudest_setting = 0;
    for (const voice::Change& change :
         changes_of(piece.gain[note.channel], note.start, sound.start, sound.end, [](double gain) { return gain; })) {
      loudest_setting = std::max(loudest_setting, change.value);
    }
    sound.channel_gain = loudest_setting;
    sound.gain = gain_of(note.velocity) * loudest_setting;
    bounds.push_back(bound_of(piece, note, sound));
  }
  std::sort(bounds.begin(), bounds.end(), [](const Bound& a, const Bound& b) { return a.start < b.start; });
  sounds.loudest = loudest_sum(bounds);
  return sounds;
}

std::vector<double> bounds_by_sample(const Piece& piece, const Sounds& sounds) {
  std::vector<double> sums(static_cast<std::size_t>(sounds.samples));
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    const Sound& sound = sounds.of_note[i];
    if (sound.end <= sound.start) continue;
    const Bound bound = bound_of(piece, piece.notes[i], sound);
    for (long t = sound.start; t < sound.end; ++t) sums[static_cast<std::size_t>(t)] += bound.at(t);
  }
  return sums;
}

namespace {

// About as many pairs as voice k will take: a tone's swings at its own
// pitch, a drum's at a swing of two samples, the shortest it draws. Room
// made for them at once spares a long voice the copies of a vector grown
// pair by pair, a third of its time; a bend upwards or a guess beyond the
// memory at hand only takes that time again.
double pairs_of_note(const Note& note, const Sound& sound) {
  const double samples = static_cast<double>(sound.end - sound.start);
  return 3 + (note.is_drum() ? samples / 2
                             : samples * frequency_of(note.pitch) / voice::sample_rate *
                                   static_cast<double>(instrument_of(note.program).wave.size()));
}

std::size_t pairs_expected(const Piece& piece, const Allocation& allocation, const Sounds& sounds, int k) {
  double expected = 2;
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    if (allocation.voice_of[i] == k - 1) expected += pairs_of_note(piece.notes[i], sounds.of_note[i]);
  }
  return static_cast<std::size_t>(std::min(expected, static_cast<double>(sounds.samples) / 2 + 2));
}

}  // namespace

VoicePlayer::VoicePlayer(const Piece& piece, const Allocation& allocation, const Sounds& sounds, int k)
    : piece_(piece), allocation_(allocation), sounds_(sounds), k_(k) {}

bool VoicePlayer::next(std::vector<voice::Pair>& pairs) {
  if (done_) return false;
  voice::Voice& v = voice_;
  while (next_note_ < piece_.notes.size() && allocation_.voice_of[next_note_] != k_ - 1) ++next_note_;
  if (next_note_ == piece_.notes.size()) {
    v.rest(sounds_.samples - v.samples());
    done_ = true;
  } else {
    const Note& note = piece_.notes[next_note_];
    const Sound& sound = sounds_.of_note[next_note_];
    ++next_note_;
    v.rest(sound.start - v.samples());
    // The channel's gain as a share of its loudest while the note sounds;
    // the note's amplitude holds the rest.
    voice::Motion motion = motion_of(piece_, note, sound.start, sound.end);
    for (voice::Change& change : motion.gain) {
      change.value = sound.channel_gain > 0 ? change.value / sound.channel_gain : 0;
    }
    // A note's release begins where its key is let go.
    if (!note.is_drum()) motion.let_go = 1 + voice::samples_for(held_until(note)) - sound.start;
    const int amplitude = amplitude_of(sound.gain, sounds_.loudest);
    // The pairs are taken a note at a time, so each note's are made in
    // memory of their own: room made at once spares the copies of a vector
    // grown pair by pair.
    v.reserve(static_cast<std::size_t>(pairs_of_note(note, sound)));
    if (note.is_drum()) {
      v.drum(drum_of(note.pitch), sound.end - sound.start, amplitude, motion);
    } else {
      v.play(instrument_of(note.program), frequency_of(note.pitch), sound.end - sound.start, amplitude, motion);
    }
  }
  const std::vector<voice::Pair> taken = v.take_pairs();
  pairs.insert(pairs.end(), taken.begin(), taken.end());
  return true;
}

std::vector<voice::Pair> voice_pairs(const Piece& piece, const Allocation& allocation, const Sounds& sounds, int k) {
  std::vector<voice::Pair> pairs;
  // Only a hint: without the memory for it, the pairs grow as they come.
  try {
    pairs.reserve(pairs_expected(piece, allocation, sounds, k));
  } catch (const std::exception&) {
  }
  VoicePlayer player(piece, allocation, sounds, k);
  while (player.next(pairs)) {
  }
  return pairs;
}

std::string left_out_text(const Allocation& allocation, std::string_view file, int voices,
                          const std::function<std::string(int needed)>& fix) {
  auto notes = [](int count) { return std::to_string(count) + (count == 1 ? " note" : " notes"); };
  std::string text;
  if (allocation.left_out + allocation.cut_short + allocation.releases_cut > 0) {
    std::vector<std::string> lost;
    if (allocation.left_out > 0) lost.push_back(notes(allocation.left_out) + " left out");
    if (allocation.cut_short > 0) {
      lost.push_back((allocation.left_out > 0 ? std::to_string(allocation.cut_short) : notes(allocation.cut_short)) +
                     " cut short");
    }
    if (allocation.releases_cut > 0) {
      lost.push_back(std::to_string(allocation.releases_cut) +
                     (allocation.releases_cut == 1 ? " release" : " releases") + " cut short");
    }
    for (std::size_t i = 0; i < lost.size(); ++i) {
      text += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
    }
    const int needed = allocation.most_at_once;
    text += ", the first at " + seconds_text(allocation.first_lost) + ": " + std::to_string(needed) +
            " sound at once, and the set has " + std::to_string(voices) + (voices == 1 ? " voice" : " voices");
    if (needed <= most_voices) {
      text += "; a set of " + std::to_string(needed) + " holds them all (" + fix(needed) + ")";
    } else {
      text += "; no set holds them all, a set has at most " + std::to_string(most_voices);
    }
  }
  if (allocation.too_high > 0) {
    if (!text.empty()) text += "; ";
    text += notes(allocation.too_high) + " above 11025 Hz (keys 125 to 127), higher than a voice draws, left out";
  }
  if (allocation.no_drum > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(allocation.no_drum) + (allocation.no_drum == 1 ? " drum" : " drums") +
            " on a key outside the General MIDI percussion map (35 to 81), left out";
  }
  return text.empty() ? text : std::string(file) + ": " + text;
}

std::string left_out_warning(const Allocation& allocation, std::string_view prefix, int voices) {
  return left_out_text(allocation, piece_file, voices, [&](int needed) {
    return "scripts/lay-out --midi " + std::string(piece_file) + " " +
           std::string(rules::Set{prefix, needed}.word().view()) + " DIR";
  });
}

}  // namespace midi
