// Stand-ins for the programs of the set (empty, 10) that do only what the
// system's structure makes unavoidable: the same processes started through
// the shell, the same files written, read and deleted, but no drawing,
// formatting or parsing. bench/pipeline builds them under the real names and
// times a run of them against a run of the real programs.
//   -DHEADER                       the header builder
//   -DCURVE -DLIST=... -DBYTES=n   a curve builder writing n bytes to LIST
//   -DCOMBINER -DSAMPLES=n         the combiner writing the started piece and
//                                  n samples to a new file, renamed into place
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int voices = 10;

void write_all(int fd, const char* data, long size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, static_cast<std::size_t>(size));
    if (written <= 0) std::exit(1);
    data += written;
    size -= written;
  }
}

// `bytes` bytes in writes of `chunk`.
void write_bytes(int fd, long bytes, long chunk) {
  static char block[1 << 17];
  std::fill(block, block + sizeof block, '7');
  for (long left = bytes; left > 0; left -= chunk) write_all(fd, block, std::min(left, chunk));
}

}  // namespace

int main() {
#if defined(HEADER)
  for (int k = 1; k <= voices; ++k) {
    std::string command = "./zent" + std::to_string(k) + "de10";
    [[maybe_unused]] int status = std::system(command.c_str());
  }
  int summary = ::open("tolvar.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  write_all(summary, "2646001", 7);
  ::close(summary);
  int header = ::open("tolvarbase.wav", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  write_bytes(header, 44, 44);
  ::close(header);
#elif defined(CURVE)
  int list = ::open(LIST, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  write_bytes(list, BYTES, 1 << 16);
  ::close(list);
#elif defined(COMBINER)
  int out = ::open("orvek.wav.part", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  static char block[1 << 17];
  int start = ::open("orvek.wav.start", O_RDONLY);
  for (ssize_t got; (got = ::read(start, block, sizeof block)) > 0;) write_all(out, block, got);
  ::close(start);
  for (int k = 1; k <= voices; ++k) {
    std::string name = "calculzent" + std::to_string(k) + "de10.txt";
    int list = ::open(name.c_str(), O_RDONLY);
    while (::read(list, block, sizeof block) > 0) {
    }
    ::close(list);
  }
  write_bytes(out, 2L * SAMPLES, 1 << 17);
  ::close(out);
  ::rename("orvek.wav.part", "orvek.wav");
  ::unlink("orvek.wav.start");
  for (int k = 1; k <= voices; ++k) ::unlink(("zent" + std::to_string(k) + "de10.kvl").c_str());
  for (int k = 1; k <= voices; ++k) ::unlink(("calculzent" + std::to_string(k) + "de10.txt").c_str());
  [[maybe_unused]] int status = std::system("xdg-open orvek.wav");
#endif
  return 0;
}
