// Reading and writing the records of the system without the file system:
// lists of five-digit records (audio near the zero line) and of mixed
// widths, read from memory in 64 KiB blocks and formatted into blocks
// written to /dev/null; runs of one record (a voice's rests); and the pairs
// of a voice file read from memory. By the plain statements of the rules and
// by the fast paths. Figures are nanoseconds a record, or a pair;
// bench/README.md keeps those of the development machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "effects/file_io.h"
#include "rules/kernels.h"
#include "rules/sample_list.h"
#include "rules/voice_file.h"

namespace {

// Every sample five digits wide, or one in four of another width.
std::vector<std::int32_t> samples(bool mixed) {
  std::mt19937 random(1);
  std::vector<std::int32_t> values(1 << 20);
  for (auto& value : values) {
    value = 32768 + static_cast<std::int32_t>(random() % 6000) - 3000;
    if (mixed && random() % 4 == 0) {
      value = random() % 2 ? static_cast<std::int32_t>(random() % 10000) : -static_cast<std::int32_t>(random() % 100000);
    }
  }
  return values;
}

std::string records(const std::vector<std::int32_t>& values) {
  std::string text;
  for (auto value : values) text += std::to_string(value) + " \n";
  return text;
}

using rules::ReadSamples;
using rules::WriteRecords;

void read_with(benchmark::State& state, ReadSamples read_samples) {
  const std::string text = records(samples(state.range(0) != 0));
  std::vector<std::int32_t> out(4096);
  std::size_t total = 0;
  for (auto _ : state) {
    effects::Reader reader;
    reader.open_memory("list.txt", text);
    rules::Scan last = rules::Scan::number;
    for (std::size_t got = out.size(); got == out.size();) {
      got = read_samples(reader, out.data(), out.size(), last);
      total += got;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

void write_with(benchmark::State& state, WriteRecords write_records) {
  const std::vector<std::int32_t> values = samples(state.range(0) != 0);
  for (auto _ : state) {
    effects::Writer writer;
    if (writer.create("/dev/null")) state.SkipWithError("cannot open /dev/null");
    // In batches, as the curve builder's record sink hands them over.
    for (std::size_t at = 0; at < values.size(); at += rules::RecordSink::batch) {
      write_records(writer, values.data() + at,
                              std::min(rules::RecordSink::batch, values.size() - at));
    }
    if (writer.close()) state.SkipWithError("cannot write /dev/null");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

// First argument 0: five-digit records only; 1: mixed widths. Second
// argument (the fast paths): 0 for the kernels of Path::sse2, 1 for those of
// Path::avx2.
void BM_ReadSamplesPlain(benchmark::State& state) { read_with(state, rules::read_samples_plain); }
void BM_ReadSamples(benchmark::State& state) {
  const rules::Path path = state.range(1) != 0 ? rules::Path::avx2 : rules::Path::sse2;
  if (!rules::has_path(path)) return state.SkipWithError("this processor has no AVX2");
  read_with(state, rules::kernels_for(path).read_samples);
}
void BM_WriteRecordsPlain(benchmark::State& state) { write_with(state, rules::write_records_plain); }
// The writing eight records at a time without AVX2 (0), sixteen with it (1).
void BM_WriteRecords(benchmark::State& state) {
  const rules::Path path = state.range(1) != 0 ? rules::Path::avx2 : rules::Path::sse2;
  if (!rules::has_path(path)) return state.SkipWithError("this processor has no AVX2");
  write_with(state, rules::kernels_for(path).write_records);
}
// Rests of 300 to 20,000 samples, written as runs of one record: argument
// 0 the plain writing, record by record, 1 the fast one.
void BM_WriteRun(benchmark::State& state) {
  const rules::WriteRun write_run = rules::kernels_for(state.range(0) != 0 ? rules::Path::sse2 : rules::Path::plain)
                                        .write_run;
  std::mt19937 random(2);
  std::vector<std::size_t> lengths(200);
  std::size_t total = 0;
  for (auto& length : lengths) total += length = 300 + random() % 19700;
  for (auto _ : state) {
    effects::Writer writer;
    if (writer.create("/dev/null")) state.SkipWithError("cannot open /dev/null");
    for (std::size_t length : lengths) write_run(writer, 32768, length);
    if (writer.close()) state.SkipWithError("cannot write /dev/null");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The pairs of a voice gliding through tones, read by a VoiceReader:
// argument 0 the plain reading, 1 the fast one.
void BM_ReadPairs(benchmark::State& state) {
  const rules::Kernels& kernels = rules::kernels_for(state.range(0) != 0 ? rules::Path::sse2 : rules::Path::plain);
  std::mt19937 random(4);
  std::string text = "32768 1\n";
  const std::size_t pairs = 1 << 18;
  for (std::size_t i = 0; i < pairs; ++i) {
    text += std::to_string(32768 + static_cast<int>(random() % 6000) - 3000) + " " +
            std::to_string(20 + random() % 481) + "\n";
  }
  std::int64_t total = 0;
  for (auto _ : state) {
    effects::Reader reader;
    reader.open_memory("voice.kvl", text);
    rules::VoiceReader voice(reader, kernels);
    rules::Pair pair;
    while (voice.next(pair)) total += pair.n;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (pairs + 1)));
}

BENCHMARK(BM_ReadSamplesPlain)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadSamples)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_WriteRecordsPlain)->Arg(0)->Arg(1);
BENCHMARK(BM_WriteRecords)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_WriteRun)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadPairs)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
