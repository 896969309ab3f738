// The table of kernels: which routines each path holds, and which path the
// programs take on this processor.
#include "rules/kernels.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "rules/combiner.h"
#include "rules/encoding.h"
#include "rules/sample_list.h"
#include "rules/transition.h"
#include "rules/voice_file.h"
#if ORVEK_FAST_PATHS
#include "rules/fast/combiner.h"
#include "rules/fast/sample_list.h"
#include "rules/fast/transition.h"
#include "rules/fast/voice_file.h"
#endif
#include "tests/support/every_path.h"

namespace {

using rules::Path;

// The routines of each path as kernels.h sets them out: the plain
// statements, then the fast paths of every x86-64 processor, then those of
// processors with AVX2, which read voice files and write records as those
// do. A path
// that takes another's routine would give the same results, so only this
// tells it: the routines of a path without AVX2 must run where AVX2 is not.
TEST(Kernels, EachPathHoldsItsOwnRoutines) {
  struct Routines {
    Path path;
    rules::ReadPair read_pair;
    rules::ReadSamples read_samples;
    rules::WriteRecords write_records;
    rules::WriteRun write_run;
    rules::NewTransition new_transition;
    rules::DrawRun draw_run;
    rules::DrawRecords draw_records;
    rules::SumSteps sum_steps;
    rules::SumFrames sum_frames;
    rules::EncodeSamples encode_samples;
  };
  const Routines paths[] = {
    {Path::plain, rules::read_pair_plain, rules::read_samples_plain, rules::write_records_plain, rules::write_run_plain,
     rules::new_transition_plain, rules::draw_run_plain, rules::draw_records_plain, rules::sum_steps_plain,
     rules::sum_frames_plain, rules::encode_samples_plain},
#if ORVEK_FAST_PATHS
    {Path::sse2, rules::read_pair_sse2, rules::read_samples_sse2, rules::write_records_sse2, rules::write_run_sse2,
     rules::new_transition_sse2, rules::draw_run_sse2, rules::draw_records_sse2, rules::sum_steps_sse2,
     rules::sum_frames_sse2, rules::encode_samples_sse2},
    {Path::avx2, rules::read_pair_sse2, rules::read_samples_avx2, rules::write_records_avx2, rules::write_run_sse2,
     rules::new_transition_avx2, rules::draw_run_avx2, rules::draw_records_avx2, rules::sum_steps_avx2,
     rules::sum_frames_avx2, rules::encode_samples_avx2},
#endif
  };
  for (const Routines& expected : paths) {
    SCOPED_TRACE(rules::path_name(expected.path));
    if (!rules::has_path(expected.path)) continue;
    const rules::Kernels& kernels = rules::kernels_for(expected.path);
    EXPECT_EQ(kernels.path, expected.path);
    EXPECT_EQ(kernels.read_pair, expected.read_pair);
    EXPECT_EQ(kernels.read_samples, expected.read_samples);
    EXPECT_EQ(kernels.write_records, expected.write_records);
    EXPECT_EQ(kernels.write_run, expected.write_run);
    EXPECT_EQ(kernels.new_transition, expected.new_transition);
    EXPECT_EQ(kernels.draw_run, expected.draw_run);
    EXPECT_EQ(kernels.draw_records, expected.draw_records);
    EXPECT_EQ(kernels.sum_steps, expected.sum_steps);
    EXPECT_EQ(kernels.sum_frames, expected.sum_frames);
    EXPECT_EQ(kernels.encode_samples, expected.encode_samples);
  }
}

// Whether the processor has AVX2, as the kernel of the system tells it.
bool processor_has_avx2(bool& known) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    known = true;
    return (line + " ").find(" avx2 ") != std::string::npos;
  }
  known = false;
  return false;
}

// The programs take the fastest path that the build has and the processor
// runs, and every slower one is there for the tests.
TEST(Kernels, TheProgramsTakeTheFastestPathOfBuildAndProcessor) {
  Path expected = Path::plain;
  if (ORVEK_FAST_PATHS) {
    bool known = false;
    bool avx2 = processor_has_avx2(known);
    if (!known) GTEST_SKIP() << "/proc/cpuinfo does not list the processor's flags";
    expected = avx2 ? Path::avx2 : Path::sse2;
  }
  EXPECT_EQ(rules::fastest_path(), expected);
  EXPECT_EQ(rules::chosen_kernels().path, expected);
  EXPECT_EQ(&rules::chosen_kernels(), &rules::kernels_for(rules::fastest_path()));
  for (Path path : {Path::plain, Path::sse2, Path::avx2}) {
    EXPECT_EQ(rules::has_path(path), path <= expected) << rules::path_name(path);
  }
}

// A path the build or the processor lacks has no table to give: asking for
// it ends the process rather than running instructions the processor lacks.
TEST(KernelsDeathTest, RefuseAPathThatIsNotThere) {
  if (rules::fastest_path() == Path::avx2) GTEST_SKIP() << "this build and processor have every path";
  EXPECT_DEATH(rules::kernels_for(Path::avx2), "");
}

}  // namespace
