// Appending the samples of orvek.wav behind its 44-byte header: through a
// Writer, whose writes start at block boundaries in the file, against the
// same 256 KiB writes made straight from the header's end. The file is in
// the temporary folder, as bench/pipeline's runs are. Figures are
// nanoseconds a byte (bytes_per_second).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/file_io.h"

namespace {

constexpr std::size_t header = 44;
constexpr std::size_t samples_bytes = std::size_t{64} << 20;
constexpr std::size_t chunk = 8192;  // what the combiner's encoder hands over at once

std::string scratch_file() { return (std::filesystem::temp_directory_path() / "orvek-write-bench.wav").string(); }

void start_file(const std::string& name) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  [[maybe_unused]] ssize_t written = ::write(fd, std::string(header, 'H').data(), header);
  ::close(fd);
}

// Argument 0: through a Writer; 1: writes of the Writer's block size from the
// header's end, none of them on a block boundary.
void BM_AppendSamples(benchmark::State& state) {
  const std::string name = scratch_file();
  const std::vector<char> bytes(chunk, 'x');
  std::vector<char> block(pipeline::default_write_block_size);
  for (auto _ : state) {
    state.PauseTiming();
    start_file(name);
    state.ResumeTiming();
    if (state.range(0) == 0) {
      pipeline::Writer out;
      if (out.open_for_append(name.c_str())) state.SkipWithError("cannot open the scratch file");
      for (std::size_t done = 0; done < samples_bytes; done += chunk) out.write(bytes.data(), chunk);
      if (out.close()) state.SkipWithError("cannot write the scratch file");
    } else {
      int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
      std::size_t held = 0;
      for (std::size_t done = 0; done < samples_bytes; done += chunk) {
        std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(held));
        held += chunk;
        if (held == block.size()) {
          if (::write(fd, block.data(), held) != static_cast<ssize_t>(held)) state.SkipWithError("short write");
          held = 0;
        }
      }
      if (held > 0 && ::write(fd, block.data(), held) != static_cast<ssize_t>(held)) state.SkipWithError("short write");
      ::close(fd);
    }
  }
  std::filesystem::remove(name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples_bytes));
}
BENCHMARK(BM_AppendSamples)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
