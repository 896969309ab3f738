// Stand-ins for the programs of a set that do only what the system's
// structure makes unavoidable: the same processes started through the shell,
// the same files written, read and deleted, but no drawing, formatting or
// parsing. bench/pipeline builds them for each set it times, the names of
// the set's files given by the naming rule (orvek-names), and times a run of
// them against a run of the real programs.
//   -DGENERATORS={...} -DVOICE_FILES={...} -DLISTS={...}   the set's names
//   -DHEADER -DSAMPLES=n           the header builder
//   -DCURVE -DPROGRAMS={...} -DBYTES={...}
//                                  the curve builders, one program under each
//                                  name of PROGRAMS, writing as many bytes to
//                                  its list as BYTES gives at its place
//   -DCOMBINER -DSAMPLES=n         the combiner writing the started piece and
//                                  n samples to a new file, synced, renamed
//                                  into place and the folder synced, as a
//                                  piece is made durable
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

[[maybe_unused]] const char* const generators[] = GENERATORS;
[[maybe_unused]] const char* const voice_files[] = VOICE_FILES;
[[maybe_unused]] const char* const lists[] = LISTS;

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

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if defined(HEADER)
  for (const char* generator : generators) {
    std::string command = std::string("./") + generator;
    [[maybe_unused]] int status = std::system(command.c_str());
  }
  int summary = ::open("tolvar.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::string count = std::to_string(SAMPLES);
  write_all(summary, count.data(), static_cast<long>(count.size()));
  ::close(summary);
  int header = ::open("tolvarbase.wav", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  write_bytes(header, 44, 44);
  ::close(header);
#elif defined(CURVE)
  const char* const programs[] = PROGRAMS;
  const long bytes[] = BYTES;
  const char* name = std::strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  for (std::size_t k = 0; k < std::size(programs); ++k) {
    if (std::strcmp(name, programs[k]) != 0) continue;
    int list = ::open(lists[k], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    write_bytes(list, bytes[k], 1 << 16);
    ::close(list);
  }
#elif defined(COMBINER)
  int out = ::open("orvek.wav.part", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  static char block[1 << 17];
  int start = ::open("orvek.wav.start", O_RDONLY);
  for (ssize_t got; (got = ::read(start, block, sizeof block)) > 0;) write_all(out, block, got);
  ::close(start);
  for (const char* name : lists) {
    int list = ::open(name, O_RDONLY);
    while (::read(list, block, sizeof block) > 0) {
    }
    ::close(list);
  }
  write_bytes(out, 2L * SAMPLES, 1 << 17);
  ::fsync(out);
  ::close(out);
  ::rename("orvek.wav.part", "orvek.wav");
  int folder = ::open(".", O_RDONLY | O_DIRECTORY);
  ::fsync(folder);
  ::close(folder);
  ::unlink("orvek.wav.start");
  for (const char* name : voice_files) ::unlink(name);
  for (const char* name : lists) ::unlink(name);
  [[maybe_unused]] int status = std::system("xdg-open orvek.wav");
#endif
  return 0;
}
