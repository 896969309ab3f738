#include "generators/midi_piece.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>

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
  static const voice::Instrument* const families[16] = {
      &piano,   &mallet,  &organ, &guitar, &bass, &strings, &strings, &brass,
      &reed,    &flute,   &lead,  &pad,    &pad,  &plucked, &mallet,  &pad};
  switch (program) {
    case 20: case 21: case 22: case 23: return reed;         // reed organ, accordions, harmonica
    case 29: case 30: return lead;                           // overdriven and distortion guitars
    case 45: case 46: return plucked;                        // pizzicato strings, harp
    case 47: return mallet;                                  // timpani
    case 52: case 53: case 54: return choir;                 // choir, voice oohs, synth voice
    case 55: return brass;                                   // orchestra hit
    case 71: return clarinet;
    case 108: return mallet;                                 // kalimba
    case 109: case 111: return reed;                         // bagpipe, shanai
    case 110: return strings;                                // fiddle
    case 119: return pad;                                    // reverse cymbal
    default: return *families[std::clamp(program, 0, 127) / 8];
  }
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

bool too_high(const Note& note) { return !note.is_drum() && !(voice::sample_rate / (2 * frequency_of(note.pitch)) >= 2); }

voice::Drum drum_of(int key) {
  using namespace voice::drums;
  // A tom tuned by `ratio` from voice.h's middle one.
  auto tuned = [](double ratio) {
    voice::Drum drum = tom;
    drum.from *= ratio;
    drum.to *= ratio;
    return drum;
  };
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
    default: return closed_hat;  // closed and pedal hi-hats, tambourine, shakers, guiro, mute triangle, ticks
  }
}

std::variant<Piece, std::string> read_piece(std::string_view bytes, std::string_view file_name) {
  const std::string name(file_name);
  // The notes as they sound: a key held down, or let go while the pedal is.
  struct Sounding {
    int note = -1;  // index into notes, or -1
    bool let_go = false;
  };
  std::array<std::array<Sounding, 128>, 16> sounding{};
  std::array<bool, 16> pedal_down{};
  std::array<int, 16> program{};
  // Each channel's controllers as General MIDI starts them.
  struct Controllers {
    int volume = 100;
    int expression = 127;
    int bend = 8192;                     // 14 bits, 8192 the middle
    int rpn_msb = 127, rpn_lsb = 127;    // the RPN selected, 127/127 none
    int range_semitones = 2, range_cents = 0;
  };
  std::array<Controllers, 16> controllers{};
  Piece piece;
  // A setting at the instant of the one before replaces it; one that
  // changes nothing is not kept.
  auto set = [](std::vector<Setting>& settings, double seconds, double value) {
    if (settings.back().value == value) return;
    if (settings.back().seconds == seconds) {
      settings.back().value = value;
      if (settings.size() > 1 && settings[settings.size() - 2].value == value) settings.pop_back();
      return;
    }
    settings.push_back({seconds, value});
  };
  auto set_gain = [&](int channel, double seconds) {
    const Controllers& c = controllers[channel];
    set(piece.gain[channel], seconds, gain_of(c.volume) * gain_of(c.expression));
  };
  auto set_bend = [&](int channel, double seconds) {
    const Controllers& c = controllers[channel];
    set(piece.bend[channel], seconds, (c.bend - 8192) / 8192.0 * (c.range_semitones + c.range_cents / 100.0));
  };
  std::vector<Note>& notes = piece.notes;
  auto end_note = [&](Sounding& s, double seconds) {
    if (s.note >= 0) {
      Note& note = notes[s.note];
      note.end = note.end < 0 ? seconds : std::min(note.end, seconds);
    }
    s = {};
  };
  auto take = [&](const Message& message) {
    const int channel = message.status & 0x0F;
    const int kind = message.status & 0xF0;
    if (kind == 0xC0) {
      program[channel] = message.data1;
      return;
    }
    Controllers& c = controllers[channel];
    auto pedal = [&](bool down) {
      if (pedal_down[channel] && !down) {
        for (Sounding& s : sounding[channel]) {
          if (s.let_go) end_note(s, message.seconds);
        }
      }
      pedal_down[channel] = down;
    };
    if (kind == 0xE0) {
      c.bend = message.data1 | message.data2 << 7;
      set_bend(channel, message.seconds);
      return;
    }
    if (kind == 0xB0) {
      const int value = message.data2;
      switch (message.data1) {
        case 7: c.volume = value; set_gain(channel, message.seconds); break;
        case 11: c.expression = value; set_gain(channel, message.seconds); break;
        case 64: pedal(value >= 64); break;
        case 101: c.rpn_msb = value; break;
        case 100: c.rpn_lsb = value; break;
        // Choosing an NRPN leaves no RPN chosen.
        case 99: case 98: c.rpn_msb = c.rpn_lsb = 127; break;
        case 6:
        case 38:
          if (c.rpn_msb == 0 && c.rpn_lsb == 0) {
            (message.data1 == 6 ? c.range_semitones : c.range_cents) = value;
            set_bend(channel, message.seconds);
          }
          break;
        case 121:
          c.expression = 127;
          c.bend = 8192;
          c.rpn_msb = c.rpn_lsb = 127;
          set_gain(channel, message.seconds);
          set_bend(channel, message.seconds);
          pedal(false);
          break;
      }
      return;
    }
    const bool note_off = kind == 0x80 || (kind == 0x90 && message.data2 == 0);
    if (!note_off && kind != 0x90) return;
    Sounding& s = sounding[channel][message.data1];
    if (note_off) {
      if (channel == drum_channel) return;
      if (pedal_down[channel]) {
        s.let_go = s.note >= 0;
      } else {
        end_note(s, message.seconds);
      }
      return;
    }
    // The same key struck again ends the note it still sounds.
    end_note(s, message.seconds);
    s.note = static_cast<int>(notes.size());
    // A drum rings for its own length: only a stroke of its key again
    // stops it sooner.
    const double end = channel == drum_channel ? message.seconds + drum_of(message.data1).length : -1;
    notes.push_back({message.seconds, end, message.data1, message.data2, channel, program[channel]});
  };
  auto read = read_messages(bytes, file_name, take);
  if (auto* fault = std::get_if<std::string>(&read)) return *fault;
  const double last_seconds = std::get<FileEnd>(read).seconds;

  // A note never let go ends with the file.
  for (Note& note : notes) {
    if (note.end < 0) note.end = last_seconds;
  }
  std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return std::tie(a.start, a.pitch, a.channel) < std::tie(b.start, b.pitch, b.channel);
  });

  if (notes.empty()) return name + " holds no notes";
  const double most_seconds = static_cast<double>(rules::most_samples - 1) / voice::sample_rate;
  double end = 0;
  for (const Note& note : notes) end = std::max(end, sound_end(note));
  if (!(end <= most_seconds)) {
    return name + " lasts " + seconds_text(end) + ", longer than a WAV file holds (" +
           seconds_text(most_seconds) + ")";
  }
  return piece;
}

double loudness_at(const Piece& piece, const Note& note, double seconds) {
  const double since = seconds - note.start;
  double envelope;
  if (note.is_drum()) {
    const double decay = drum_of(note.pitch).decay;
    envelope = decay > 0 ? std::exp(-since / decay) : 1;
  } else {
    const voice::Envelope& e = instrument_of(note.program).envelope;
    envelope = e.sustain + (1 - e.sustain) * std::exp(-since / e.decay);
  }
  return gain_of(note.velocity) * setting_at(piece.gain[note.channel], seconds) * envelope;
}

Allocation allocate(const Piece& piece, int voices) {
  const std::vector<Note>& notes = piece.notes;
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  Allocation allocation;
  allocation.voice_of.assign(notes.size(), -1);
  struct Holding {
    std::size_t note = none;
    double held = 0;  // when its note stops holding it
  };
  std::vector<Holding> holding(static_cast<std::size_t>(voices));
  // A note that goes: cut short if it sounded before, else left out, and
  // taken off its voice if it would have begun there just then.
  auto lose = [&](std::size_t i, double seconds) {
    if (allocation.left_out + allocation.cut_short == 0) allocation.first_lost = seconds;
    ++(sounds_before(notes[i], seconds) ? allocation.cut_short : allocation.left_out);
    if (notes[i].start == seconds) allocation.voice_of[i] = -1;
  };
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    const double t = note.start;
    if (too_high(note)) {
      ++allocation.too_high;
      continue;
    }
    // The lowest voice whose note is no longer held; a release still
    // sounding there is cut short, so that a line keeps to one voice and
    // every set that holds the notes plays them alike.
    int chosen = -1;
    for (int k = 0; k < voices && chosen < 0; ++k) {
      if (holding[k].note == none || holding[k].held <= t) chosen = k;
    }
    if (chosen < 0) {
      // Every voice holds a note still held: the highest and the lowest
      // pitched notes keep theirs, of the others the quietest goes. The
      // candidates are the voices' notes and, as voices, the new one.
      auto candidate = [&](int k) { return k < voices ? holding[k].note : i; };
      int highest = -1, lowest = -1;
      for (int k = 0; k <= voices; ++k) {
        const Note& c = notes[candidate(k)];
        if (c.is_drum()) continue;
        auto earlier = [&](int other) { return candidate(k) < candidate(other); };
        if (highest < 0 || c.pitch > notes[candidate(highest)].pitch ||
            (c.pitch == notes[candidate(highest)].pitch && earlier(highest))) {
          highest = k;
        }
        if (lowest < 0 || c.pitch < notes[candidate(lowest)].pitch ||
            (c.pitch == notes[candidate(lowest)].pitch && earlier(lowest))) {
          lowest = k;
        }
      }
      int goes = -1;
      double goes_loudness = 0;
      for (int k = 0; k <= voices; ++k) {
        if (k == highest || k == lowest) continue;
        const Note& c = notes[candidate(k)];
        const double loudness = loudness_at(piece, c, t);
        if (goes < 0) {
          goes = k, goes_loudness = loudness;
          continue;
        }
        const Note& g = notes[candidate(goes)];
        if (std::tie(loudness, c.start) < std::tie(goes_loudness, g.start) ||
            (loudness == goes_loudness && c.start == g.start && candidate(k) > candidate(goes))) {
          goes = k, goes_loudness = loudness;
        }
      }
      if (goes < 0) goes = lowest;
      if (goes == voices) {
        lose(i, t);
        continue;
      }
      lose(holding[goes].note, t);
      chosen = goes;
    }
    allocation.voice_of[i] = chosen;
    holding[chosen] = {i, held_until(note)};
  }
  // The most notes held at once, whatever the set: their holds' ends at a
  // moment before their starts then.
  std::vector<std::pair<double, int>> holds;
  holds.reserve(2 * notes.size());
  for (const Note& note : notes) {
    if (too_high(note)) continue;
    holds.push_back({note.start, 1});
    holds.push_back({held_until(note), -1});
  }
  std::sort(holds.begin(), holds.end());
  int held = 0;
  for (const auto& [seconds, step] : holds) allocation.most_at_once = std::max(allocation.most_at_once, held += step);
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
// [start, end): its gain times its envelope's decay and release there. A
// swing's level is taken where it starts (the decay) and where it ends (the
// release), and its samples lie between the level before it and its own,
// so the bound runs `lag`, the longest swing, behind the envelope: the
// decay by two swings, the release by one.
struct Bound {
  long start, end;
  double gain;
  double sustain, decay;         // decay in samples; 0 for none
  double release_end, release;   // samples; release 0 for none
  double lag;

  double at(long t) const {
    if (t < start || t >= end) return 0;
    const double since = std::max(0.0, static_cast<double>(t - start) - 2 * lag);
    double level = decay > 0 ? sustain + (1 - sustain) * std::exp(-since / decay) : 1;
    if (release > 0) level *= std::clamp((release_end + lag - static_cast<double>(t)) / release, 0.0, 1.0);
    return gain * level;
  }
};

Bound bound_of(const Piece& piece, const Note& note, const Sound& sound) {
  const double rate = voice::sample_rate;
  Bound bound{sound.start, sound.end, sound.gain, 0, 0, 0, 0, 0};
  if (note.is_drum()) {
    const voice::Drum drum = drum_of(note.pitch);
    bound.decay = drum.decay * rate;
    const double lowest = std::min(drum.from, drum.to);
    bound.lag = !(drum.from > 0) ? std::max(2, drum.longest)
                : lowest > 0      ? std::min(rate, std::max(2.0, rate / (2 * lowest)))
                                  : rate;
    return bound;
  }
  const voice::Envelope& envelope = instrument_of(note.program).envelope;
  bound.sustain = envelope.sustain;
  bound.decay = envelope.decay * rate;
  bound.release = envelope.release * rate;
  bound.release_end = static_cast<double>(1 + voice::samples_for(held_until(note))) + bound.release;
  // A period at the lowest the bend takes the note.
  double lowest_ratio = 1;
  for (const voice::Change& change : changes_of(piece.bend[note.channel], note.start, sound.start, sound.end,
                                                [](double semitones) { return std::pow(2.0, semitones / 12); })) {
    if (change.value > 0) lowest_ratio = std::min(lowest_ratio, change.value);
  }
  bound.lag = std::max(4.0, rate / (frequency_of(note.pitch) * lowest_ratio));
  return bound;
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
  // envelope can be at each sample; between one sound's start and the next,
  // every bound only falls (or stays), so the sum is at its most at some
  // sound's start, and is summed there alone.
  std::vector<Bound> bounds;
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    if (allocation.voice_of[i] < 0) continue;
    const Note& note = piece.notes[i];
    Sound& sound = sounds.of_note[i];
    double loudest_setting = 0;
    for (const voice::Change& change : changes_of(piece.gain[note.channel], note.start, sound.start, sound.end,
                                                  [](double gain) { return gain; })) {
      loudest_setting = std::max(loudest_setting, change.value);
    }
    sound.channel_gain = loudest_setting;
    sound.gain = gain_of(note.velocity) * loudest_setting;
    bounds.push_back(bound_of(piece, note, sound));
  }
  std::sort(bounds.begin(), bounds.end(), [](const Bound& a, const Bound& b) { return a.start < b.start; });
  std::vector<const Bound*> sounding;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const long t = bounds[i].start;
    std::erase_if(sounding, [&](const Bound* b) { return b->end <= t; });
    sounding.push_back(&bounds[i]);
    if (i + 1 < bounds.size() && bounds[i + 1].start == t) continue;
    double sum = 0;
    for (const Bound* b : sounding) sum += b->at(t);
    sounds.loudest = std::max(sounds.loudest, sum);
  }
  return sounds;
}

namespace {

// About as many pairs as voice k will take: a tone's swings at its own
// pitch, a drum's at a swing of two samples, the shortest it draws. Room
// made for them at once spares a long voice the copies of a vector grown
// pair by pair, a third of its time; a bend upwards or a guess beyond the
// memory at hand only takes that time again.
std::size_t pairs_expected(const Piece& piece, const Allocation& allocation, const Sounds& sounds, int k) {
  double expected = 2;
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    if (allocation.voice_of[i] != k - 1) continue;
    const Note& note = piece.notes[i];
    const double samples = static_cast<double>(sounds.of_note[i].end - sounds.of_note[i].start);
    expected += 3 + (note.is_drum() ? samples / 2
                                    : samples * frequency_of(note.pitch) / voice::sample_rate *
                                          static_cast<double>(instrument_of(note.program).wave.size()));
  }
  return static_cast<std::size_t>(std::min(expected, static_cast<double>(sounds.samples) / 2 + 2));
}

}  // namespace

std::vector<voice::Pair> voice_pairs(const Piece& piece, const Allocation& allocation, const Sounds& sounds, int k) {
  voice::Voice v;
  v.reserve(pairs_expected(piece, allocation, sounds, k));
  for (std::size_t i = 0; i < piece.notes.size(); ++i) {
    if (allocation.voice_of[i] != k - 1) continue;
    const Note& note = piece.notes[i];
    const Sound& sound = sounds.of_note[i];
    v.rest(sound.start - v.samples());
    // The channel's gain as a share of its loudest while the note sounds;
    // the note's amplitude holds the rest.
    voice::Motion motion = motion_of(piece, note, sound.start, sound.end);
    for (voice::Change& change : motion.gain) {
      change.value = sound.channel_gain > 0 ? change.value / sound.channel_gain : 0;
    }
    // A note's release begins where its key is let go.
    if (!note.is_drum()) motion.let_go = 1 + voice::samples_for(held_until(note)) - sound.start;
    const int amplitude = amplitude_of(sound.gain, sounds.loudest);
    if (note.is_drum()) {
      v.drum(drum_of(note.pitch), sound.end - sound.start, amplitude, motion);
    } else {
      v.play(instrument_of(note.program), frequency_of(note.pitch), sound.end - sound.start, amplitude, motion);
    }
  }
  v.rest(sounds.samples - v.samples());
  return std::move(v).pairs();
}

std::string left_out_text(const Allocation& allocation, std::string_view file, int voices,
                          const std::function<std::string(int needed)>& fix) {
  auto notes = [](int count) { return std::to_string(count) + (count == 1 ? " note" : " notes"); };
  std::string text;
  if (allocation.left_out + allocation.cut_short > 0) {
    if (allocation.left_out > 0) text += notes(allocation.left_out) + " left out";
    if (allocation.left_out > 0 && allocation.cut_short > 0) {
      text += " and " + std::to_string(allocation.cut_short) + " cut short";
    }
    if (allocation.left_out == 0) text += notes(allocation.cut_short) + " cut short";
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
  return text.empty() ? text : std::string(file) + ": " + text;
}

std::string left_out_warning(const Allocation& allocation, std::string_view prefix, int voices) {
  return left_out_text(allocation, piece_file, voices, [&](int needed) {
    return "scripts/lay-out --midi " + std::string(piece_file) + " " +
           std::string(rules::Set{prefix, needed}.word().view()) + " DIR";
  });
}

}  // namespace midi
