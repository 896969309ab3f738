// MIDI files of any bytes, read as the MIDI voice generator reads piece.mid,
// their notes allocated to a set's voices and, for pieces short enough to
// draw quickly, voice 1 drawn. Nothing may crash, and what comes out must
// keep the reader's and the allocation's promises:
// - the reader gives its messages in order of time, each a channel message
//   of data bytes below 128, none after the file's end, and none at all
//   when it refuses the file, which it says in one line naming it;
// - every note on a voice of the set or left out, a note taking the voice
//   of one still sounding only when it counts that one cut short (its
//   release, if its key was let go), sounds lost exactly when more sound
//   at once, releases too, than the set has voices, every voice as long as
//   the piece.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "generators/midi_file.h"
#include "generators/midi_piece.h"

namespace {

void check_reader(std::string_view bytes) {
  double last = 0;
  std::size_t messages = 0;
  auto read = midi::read_messages(bytes, "piece.mid", [&](const midi::Message& message) {
    if (!(message.seconds >= last) || !std::isfinite(message.seconds)) __builtin_trap();
    if (message.status < 0x80 || message.status > 0xEF || message.data1 > 127 || message.data2 > 127) {
      __builtin_trap();
    }
    const int kind = message.status & 0xF0;
    if ((kind == 0xC0 || kind == 0xD0) && message.data2 != 0) __builtin_trap();
    last = message.seconds;
    ++messages;
  });
  if (const auto* fault = std::get_if<std::string>(&read)) {
    if (messages != 0 || !fault->starts_with("piece.mid ") || fault->find('\n') != std::string::npos) {
      __builtin_trap();
    }
  } else if (!(std::get<midi::FileEnd>(read).seconds >= last)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the set's voice count.
  const int voices = 1 + data[0] % midi::most_voices;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  check_reader(bytes);
  auto read = midi::read_piece(bytes, "piece.mid");
  const auto* piece = std::get_if<midi::Piece>(&read);
  if (!piece) {
    const std::string& fault = std::get<std::string>(read);
    if (!fault.starts_with("piece.mid ") || fault.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  if (piece->notes.empty()) __builtin_trap();
  const auto allocation = midi::allocate(*piece, voices);
  if (allocation.voice_of.size() != piece->notes.size()) __builtin_trap();
  // A note takes a voice whose sound has ended, or cuts that sound short,
  // and says so.
  std::vector<std::size_t> last(voices, piece->notes.size());
  int left_out = 0, cut_short = 0, releases_cut = 0;
  for (std::size_t i = 0; i < piece->notes.size(); ++i) {
    const auto& note = piece->notes[i];
    if (!(note.end >= note.start) || note.pitch < 0 || note.pitch > 127 || note.velocity < 1 ||
        note.velocity > 127 || (i > 0 && note.start < piece->notes[i - 1].start)) {
      __builtin_trap();
    }
    const int voice = allocation.voice_of[i];
    if (voice < 0) {
      ++left_out;
      continue;
    }
    if (voice >= voices) __builtin_trap();
    if (last[voice] < piece->notes.size()) {
      const auto& before = piece->notes[last[voice]];
      if (midi::held_until(before) > note.start) {
        ++(midi::sounds_before(before, note.start) ? cut_short : left_out);
      } else if (midi::sound_end(before) > note.start) {
        ++releases_cut;
      }
    }
    last[voice] = i;
  }
  if (left_out != allocation.left_out + allocation.too_high + allocation.no_drum || cut_short != allocation.cut_short ||
      releases_cut != allocation.releases_cut ||
      (allocation.left_out + cut_short + releases_cut > 0) != (allocation.most_at_once > voices)) {
    __builtin_trap();
  }
  if (midi::piece_samples(*piece, allocation) < 30 * 44100) {
    long samples = 0;
    for (const auto& pair : midi::voice_pairs(*piece, allocation, midi::sounds_of(*piece, allocation), 1)) {
      if (pair.amp < 0 || pair.amp > 65535) __builtin_trap();
      samples += pair.n >= 2 ? pair.n : 1;
    }
    if (samples != midi::piece_samples(*piece, allocation)) __builtin_trap();
  }
  return 0;
}
