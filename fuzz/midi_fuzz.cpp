// MIDI files of any bytes, read as the MIDI voice generator reads piece.mid,
// their notes allocated to a set's voices and, for pieces short enough to
// draw quickly, voice 1 drawn. Nothing may crash, and what comes out must
// keep the allocation's promises: every note on a voice of the set or left
// out, never two notes at once on one voice, every voice as long as the piece.
#include <cstdint>
#include <string_view>
#include <variant>

#include "generators/midi_piece.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the set's voice count.
  const int voices = 1 + data[0] % midi::most_voices;
  auto read = midi::read_piece({reinterpret_cast<const char*>(data + 1), size - 1}, "piece.mid");
  const auto* piece = std::get_if<midi::Piece>(&read);
  if (!piece) return 0;
  if (piece->notes.empty()) __builtin_trap();
  const auto allocation = midi::allocate(piece->notes, voices);
  if (allocation.voice_of.size() != piece->notes.size()) __builtin_trap();
  std::vector<double> free_at(voices, 0);
  int left_out = 0;
  for (std::size_t i = 0; i < piece->notes.size(); ++i) {
    const auto& note = piece->notes[i];
    if (!(note.end > note.start) || note.pitch < 0 || note.pitch > 127 || note.velocity < 1 ||
        note.velocity > 127 || note.channel == midi::drum_channel) {
      __builtin_trap();
    }
    const int voice = allocation.voice_of[i];
    if (voice < 0) {
      ++left_out;
      continue;
    }
    if (voice >= voices || free_at[voice] > note.start) __builtin_trap();
    free_at[voice] = note.end;
  }
  if (left_out != allocation.left_out || (left_out > 0) != (allocation.most_at_once > voices)) __builtin_trap();
  if (midi::piece_samples(*piece) < 30 * 44100) {
    long samples = 0;
    for (const auto& pair : midi::voice_pairs(*piece, allocation, voices, 1)) {
      if (pair.amp < 0 || pair.amp > 65535) __builtin_trap();
      samples += pair.n >= 2 ? pair.n : 1;
    }
    if (samples != midi::piece_samples(*piece)) __builtin_trap();
  }
  return 0;
}
