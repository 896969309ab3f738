// The kernels: the routines in which the programs spend their time, as one
// table of function pointers for each processor path. Every table holds
// routines that give the same results; what differs is the speed. The table
// is the one door to a fast path: whatever the programs run of a rule, they
// reach through it, so the plain table runs the plain statement of every
// rule in any build.
//
// An entry is a whole loop (a block of records read or written, a run of one
// record, a run of a transition drawn as records, the two numbers of a pair,
// a transition, a batch of steps summed, from values or straight from the
// lists' bytes, or encoded), so that the call through
// the table is made once a block, a pair or a transition, never once a
// number.
//
// Path::plain holds the plain statements of the rules; Path::sse2 the fast
// paths that every x86-64 processor runs; Path::avx2 those of processors
// with AVX2. A table is filled with the plain statements first, then with
// the fast paths where the path has them (kernels.cpp). A build without the
// fast paths (-DORVEK_PLAIN=ON, or a processor other than x86-64) has
// Path::plain alone.
//
// The programs take chosen_kernels(), chosen once, at its first call, for
// the processor they run on. Tests, fuzzers and benchmarks choose a path
// themselves: kernels_for(path), for any path has_path() allows, gives its
// table, which they pass to what they run (combine_lists(), RecordSink,
// SampleEncoder, VoiceReader, VoiceDrawer) or call into. No table changes
// once it is made, and there is no switch to flip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rules/blocks.h"
#include "rules/text_numbers.h"

namespace rules {

// In order of speed: a path includes what the paths before it need.
enum class Path { plain, sse2, avx2 };

struct Pair;
struct PairScan;
class Transition;
struct TransitionMemory;

// The kinds of kernel. The contract of each is that of its plain statement:
// voice_file.h: read_pair_plain();
// sample_list.h: read_samples_plain(), write_records_plain(), write_run_plain(),
// draw_records_plain();
// transition.h: new_transition_plain(), draw_run_plain();
// combiner.h: sum_steps_plain(), sum_frames_plain(); encoding.h: encode_samples_plain().
using ReadPair = PairScan (*)(BlockReader& file, Pair& pair);
using ReadSamples = std::size_t (*)(BlockReader& reader, std::int32_t* out, std::size_t max, Scan& last);
using WriteRecords = void (*)(BlockWriter& out, const std::int32_t* samples, std::size_t count);
using WriteRun = void (*)(BlockWriter& out, std::int32_t sample, std::size_t count);
using NewTransition = std::unique_ptr<Transition> (*)(TransitionMemory memory);
using DrawRun = void (*)(const double* e, std::size_t count, double base, float half, bool subtract, std::int32_t* out);
using DrawRecords = void (*)(BlockWriter& out, const double* e, std::size_t count, double base, float half,
                             bool subtract);
using SumSteps = void (*)(const std::int32_t* rows, std::size_t stride, std::size_t lists, std::size_t count,
                          std::int64_t bias, std::int64_t* sums);
using SumFrames = std::size_t (*)(const char* const* frames, std::size_t lists, std::size_t count, std::int64_t bias,
                                  std::int64_t* sums);
using EncodeSamples = std::int64_t (*)(const std::int64_t* values, std::size_t count, char* out);

struct Kernels {
  Path path;
  ReadPair read_pair;
  ReadSamples read_samples;
  WriteRecords write_records;
  WriteRun write_run;
  NewTransition new_transition;
  DrawRun draw_run;
  DrawRecords draw_records;
  SumSteps sum_steps;
  SumFrames sum_frames;
  EncodeSamples encode_samples;
};

// The fastest path this build has and this processor runs.
Path fastest_path();

// Whether this build has `path` and this processor runs it.
bool has_path(Path path);

// The table of `path`. Requires has_path(path); ends the process otherwise.
const Kernels& kernels_for(Path path);

// The table the programs take: kernels_for(fastest_path()), chosen at the
// first call and the same ever after.
const Kernels& chosen_kernels();

// "plain", "sse2", "avx2": a path as tests and benchmarks name it.
const char* path_name(Path path);

}  // namespace rules
