#include "generators/score.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "rules/names.h"

namespace generators {
namespace {

struct Note {
  int midi;  // 0 for a rest
  int beats;
};
using Part = std::vector<Note>;

struct Piece {
  double beat_seconds;
  double decay_seconds;  // how fast a note fades towards its sustain level
  std::vector<int> amplitudes;
  std::vector<Part> parts;  // one per voice
};

// How long the last note of every voice fades out.
constexpr double final_release_seconds = 0.3;

double frequency_of(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

Part repeat(const Part& part, int times) {
  Part repeated;
  for (int i = 0; i < times; ++i) repeated.insert(repeated.end(), part.begin(), part.end());
  return repeated;
}

// The notes of the first `beats` beats of a part.
Part opening(const Part& part, int beats) {
  Part notes;
  for (const Note& note : part) {
    if (beats <= 0) break;
    notes.push_back({note.midi, std::min(note.beats, beats)});
    beats -= note.beats;
  }
  return notes;
}

Part join(std::initializer_list<Part> parts) {
  Part joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Ten voices: C, A minor, F, G, C; nine voices hold the chords, the tenth
// sings a tune above them.
Piece chords_of_ten() {
  const int chords[5][9] = {{48, 55, 60, 64, 67, 72, 76, 79, 84},
                            {45, 52, 57, 60, 64, 69, 72, 76, 81},
                            {41, 48, 53, 57, 60, 65, 69, 72, 77},
                            {43, 50, 55, 59, 62, 67, 71, 74, 79},
                            {48, 55, 60, 64, 67, 72, 76, 79, 84}};
  Piece piece{0.2, 0.5, {}, {}};
  for (int voice = 0; voice < 9; ++voice) {
    Part part;
    for (int chord = 0; chord < 5; ++chord) part.push_back({chords[chord][voice], chord < 4 ? 4 : 8});
    piece.parts.push_back(part);
    piece.amplitudes.push_back(2800 - 100 * voice);
  }
  piece.parts.push_back({{76, 2}, {79, 2}, {72, 2}, {76, 2}, {77, 2}, {81, 2}, {74, 2}, {71, 2}, {72, 8}});
  piece.amplitudes.push_back(3400);
  return piece;
}

// Three voices: "Frère Jacques" as a round, each voice two bars behind the
// one before, an octave apart.
Piece round_of_three() {
  const Part melody = join({
      repeat({{60, 2}, {62, 2}, {64, 2}, {60, 2}}, 2),
      repeat({{64, 2}, {65, 2}, {67, 4}}, 2),
      repeat({{67, 1}, {69, 1}, {67, 1}, {65, 1}, {64, 2}, {60, 2}}, 2),
      repeat({{60, 2}, {55, 2}, {60, 4}}, 2),
  });
  constexpr int bar = 8;
  Piece piece{0.09, 0.25, {8000, 8000, 8000}, {}};
  piece.parts.push_back(join({melody, opening(melody, 4 * bar)}));
  piece.parts.push_back(join({{{0, 2 * bar}}, melody, opening(melody, 2 * bar)}));
  piece.parts.push_back(join({{{0, 4 * bar}}, melody}));
  const int octave[3] = {12, 0, -12};
  for (int voice = 0; voice < 3; ++voice) {
    for (auto& note : piece.parts[voice]) {
      if (note.midi != 0) note.midi += octave[voice];
    }
  }
  return piece;
}

// Ten voices: A minor, F, C, G, A minor, each chord spread upwards one voice
// a beat after the other, like a harp.
Piece harp_of_ten() {
  const int chords[5][10] = {{45, 52, 57, 60, 64, 69, 72, 76, 81, 84},
                             {41, 48, 53, 57, 60, 65, 69, 72, 77, 81},
                             {48, 55, 60, 64, 67, 72, 76, 79, 84, 88},
                             {43, 50, 55, 59, 62, 67, 71, 74, 79, 83},
                             {45, 52, 57, 60, 64, 69, 72, 76, 81, 84}};
  Piece piece{0.12, 0.6, {}, {}};
  for (int voice = 0; voice < 10; ++voice) {
    Part part;
    for (const auto& chord : chords) {
      if (voice > 0) part.push_back({0, voice});
      part.push_back({chord[voice], 12 - voice});
    }
    piece.parts.push_back(part);
    piece.amplitudes.push_back(2400);
  }
  return piece;
}

// One voice: the opening of the "Ode to Joy".
Piece tune_of_one() {
  Part tune;
  for (int midi : {76, 76, 77, 79, 79, 77, 76, 74, 72, 72, 74, 76}) tune.push_back({midi, 2});
  tune.insert(tune.end(), {{76, 3}, {74, 1}, {74, 4}});
  return {0.15, 0.4, {16000}, {tune}};
}

// Any other number of voices, as a set built on request has: the voices
// enter one a beat after the other, climbing a chord of C major from C3, and
// hold it together to the end.
Piece chord_of_any(int voice_count) {
  const int chord[] = {48, 52, 55, 60, 64, 67, 72, 76, 79, 84};
  Piece piece{0.12, 0.8, {}, {}};
  for (int voice = 0; voice < voice_count; ++voice) {
    Part part;
    if (voice > 0) part.push_back({0, voice});
    part.push_back({chord[voice % std::size(chord)], voice_count - voice + 26});
    piece.parts.push_back(part);
    piece.amplitudes.push_back(30000 / voice_count);
  }
  return piece;
}

Piece piece_for(std::string_view prefix, int voice_count) {
  if (prefix.empty() && voice_count == 10) return chords_of_ten();
  if (prefix.empty() && voice_count == 3) return round_of_three();
  if (prefix == "e" && voice_count == 10) return harp_of_ten();
  if (prefix == "e" && voice_count == 1) return tune_of_one();
  if (voice_count >= 1 && voice_count <= rules::most_voices) return chord_of_any(voice_count);
  return {};
}

}  // namespace

std::vector<voice::Pair> voice_pairs(std::string_view prefix, int voice_count, int k) {
  Piece piece = piece_for(prefix, voice_count);
  if (k < 1 || k > static_cast<int>(piece.parts.size())) return {};
  const long beat = voice::samples_for(piece.beat_seconds);
  const Part& part = piece.parts[k - 1];
  auto last_tone = std::find_if(part.rbegin(), part.rend(), [](const Note& note) { return note.midi != 0; });
  voice::Voice v;
  for (const Note& note : part) {
    if (note.midi == 0) {
      v.rest(note.beats * beat);
      continue;
    }
    voice::Envelope envelope{.decay = piece.decay_seconds};
    if (&note == &*last_tone) envelope.release = final_release_seconds;
    v.tone(frequency_of(note.midi), note.beats * beat, piece.amplitudes[k - 1], envelope);
  }
  return v.pairs();
}

int peak_amplitude(std::string_view prefix, int voice_count, int k) {
  Piece piece = piece_for(prefix, voice_count);
  if (k < 1 || k > static_cast<int>(piece.amplitudes.size())) return 0;
  return piece.amplitudes[k - 1];
}

}  // namespace generators
