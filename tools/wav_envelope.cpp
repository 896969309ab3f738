// wav-envelope WAV FOLDER [COLUMNS]: reduces a mono 16-bit WAV file to what
// scripts/picture draws, in FOLDER:
//   envelope  "seconds lowest highest" at the start and the end of each of
//             COLUMNS columns (default 1600, at most one a sample), so that
//             each draws as a flat band across its width
//   clipped   the same for the columns holding a sample at full scale
//   zoom      "milliseconds sample" for the first 50 ms
//   title     the file's name and length
//   seconds   the length alone, where the time axis ends
// One pass over the samples, however long the piece.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "wav-envelope: %s\n", text.c_str());
  return 1;
}

std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The mono 16-bit samples of a WAV file read whole, and its rate.
struct Wav {
  std::vector<unsigned char> bytes;
  double rate = 0;
  std::size_t count = 0;

  std::int16_t sample(std::size_t i) const { return static_cast<std::int16_t>(u16(&bytes[44 + 2 * i])); }
};

// Writes the envelope and the clipped columns: `columns` bands, each the
// lowest and highest sample around it.
void write_columns(const Wav& wav, std::size_t columns, std::FILE* envelope, std::FILE* clipped) {
  // A column narrower than the period of a low note would catch only part
  // of each swing, and a steady tone would draw as a comb that is not in
  // the sound: each band covers at least 20 ms (a period of 50 Hz) around
  // its column, its own samples always included.
  const std::size_t count = wav.count;
  const std::size_t least_window = static_cast<std::size_t>(wav.rate / 50);
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t from = c * count / columns;
    std::size_t to = (c + 1) * count / columns;
    std::size_t window_from = from;
    std::size_t window_to = to;
    if (to - from < least_window) {
      std::size_t widen = least_window - (to - from);
      window_from = from > widen / 2 ? from - widen / 2 : 0;
      window_to = std::min(count, window_from + least_window);
      window_from = window_to > least_window ? window_to - least_window : 0;
      window_from = std::min(window_from, from);
      window_to = std::max(window_to, to);
    }
    int low = 32767, high = -32768;
    for (std::size_t i = window_from; i < window_to; ++i) {
      int s = wav.sample(i);
      low = std::min(low, s);
      high = std::max(high, s);
    }
    double start = static_cast<double>(from) / wav.rate;
    double end = static_cast<double>(to) / wav.rate;
    std::fprintf(envelope, "%.6f %d %d\n%.6f %d %d\n", start, low, high, end, low, high);
    if (low == -32768 || high == 32767) std::fprintf(clipped, "%.6f %d %d\n", start, low, high);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return fail("usage: wav-envelope WAV FOLDER [COLUMNS]");
  const long wanted_columns = argc == 4 ? std::atol(argv[3]) : 1600;
  if (wanted_columns < 1) return fail("COLUMNS must be a whole number from 1 on");
  const std::string path = argv[1];
  const std::string folder = argv[2];
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  Wav wav;
  wav.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto& bytes = wav.bytes;
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
    return fail(path + " is not a WAV file");
  }
  if (u16(&bytes[22]) != 1 || u16(&bytes[34]) != 16) return fail(path + " is not mono 16-bit");
  wav.rate = u32(&bytes[24]);
  wav.count = (bytes.size() - 44) / 2;
  if (wav.count == 0 || wav.rate <= 0) return fail(path + " holds no samples");

  std::FILE* envelope = std::fopen((folder + "/envelope").c_str(), "w");
  std::FILE* clipped = std::fopen((folder + "/clipped").c_str(), "w");
  std::FILE* zoom = std::fopen((folder + "/zoom").c_str(), "w");
  std::FILE* title = std::fopen((folder + "/title").c_str(), "w");
  std::FILE* length = std::fopen((folder + "/seconds").c_str(), "w");
  if (!envelope || !clipped || !zoom || !title || !length) return fail("cannot write in " + folder);
  write_columns(wav, std::min<std::size_t>(static_cast<std::size_t>(wanted_columns), wav.count), envelope, clipped);
  const double seconds = static_cast<double>(wav.count) / wav.rate;
  std::fprintf(length, "%.6f\n", seconds);
  std::fprintf(clipped, "nan nan nan\n");  // gnuplot wants a point even when nothing clipped
  for (std::size_t i = 0; i < std::min<std::size_t>(wav.count, static_cast<std::size_t>(wav.rate / 20)); ++i) {
    std::fprintf(zoom, "%.4f %d\n", static_cast<double>(i) * 1000 / wav.rate, wav.sample(i));
  }
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::fprintf(title, "%s: %.2f s", name.c_str(), seconds);
  bool written = true;
  for (std::FILE* file : {envelope, clipped, zoom, title, length}) written = std::fclose(file) == 0 && written;
  return written ? 0 : fail("cannot write in " + folder);
}
