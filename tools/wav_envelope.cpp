// wav-envelope WAV FOLDER: reduces a mono 16-bit WAV file to what
// scripts/picture draws, in FOLDER:
//   envelope  "seconds lowest highest" for each of up to 1600 columns
//   clipped   the same for the columns holding a sample at full scale
//   zoom      "milliseconds sample" for the first 50 ms
//   title     the file's name and length
// One pass over the samples, so that ten minutes take a fraction of a second.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: wav-envelope WAV FOLDER");
  const std::string wav = argv[1];
  const std::string folder = argv[2];
  std::ifstream in(wav, std::ios::binary);
  if (!in) return fail("cannot open " + wav);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
    return fail(wav + " is not a WAV file");
  }
  if (u16(&bytes[22]) != 1 || u16(&bytes[34]) != 16) return fail(wav + " is not mono 16-bit");
  const double rate = u32(&bytes[24]);
  const std::size_t count = (bytes.size() - 44) / 2;
  if (count == 0 || rate <= 0) return fail(wav + " holds no samples");
  auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(u16(&bytes[44 + 2 * i])); };

  std::FILE* envelope = std::fopen((folder + "/envelope").c_str(), "w");
  std::FILE* clipped = std::fopen((folder + "/clipped").c_str(), "w");
  std::FILE* zoom = std::fopen((folder + "/zoom").c_str(), "w");
  std::FILE* title = std::fopen((folder + "/title").c_str(), "w");
  if (!envelope || !clipped || !zoom || !title) return fail("cannot write in " + folder);
  const std::size_t columns = std::min<std::size_t>(1600, count);
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t from = c * count / columns;
    std::size_t to = (c + 1) * count / columns;
    int low = 32767, high = -32768;
    for (std::size_t i = from; i < to; ++i) {
      int s = sample(i);
      low = std::min(low, s);
      high = std::max(high, s);
    }
    double seconds = static_cast<double>(from) / rate;
    std::fprintf(envelope, "%.6f %d %d\n", seconds, low, high);
    if (low == -32768 || high == 32767) std::fprintf(clipped, "%.6f %d %d\n", seconds, low, high);
  }
  std::fprintf(clipped, "nan nan nan\n");  // gnuplot wants a point even when nothing clipped
  for (std::size_t i = 0; i < std::min<std::size_t>(count, static_cast<std::size_t>(rate / 20)); ++i) {
    std::fprintf(zoom, "%.4f %d\n", static_cast<double>(i) * 1000 / rate, sample(i));
  }
  std::string name = wav.substr(wav.find_last_of('/') + 1);
  std::fprintf(title, "%s: %.2f s", name.c_str(), static_cast<double>(count) / rate);
  bool written = true;
  for (std::FILE* file : {envelope, clipped, zoom, title}) written = std::fclose(file) == 0 && written;
  return written ? 0 : fail("cannot write in " + folder);
}
