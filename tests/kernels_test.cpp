// The table of kernels: which routines each path holds, and which path the
// programs take on this processor.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "rules/combiner.h"
#include "rules/encoding.h"
#include "rules/kernels.h"
#include "rules/sample_list.h"
#include "rules/transition.h"
#if ORVEK_FAST_PATHS
#include "rules/combiner_fast.h"
#include "rules/sample_list_fast.h"
#include "rules/transition_fast.h"
#endif
#include "tests/support/every_path.h"

namespace {

using pipeline::Path;

// The routines of each path as kernels.h sets them out: the plain
// statements, then the fast paths of every x86-64 processor, then those of
// processors with AVX2, which write from the same record table. A path
// that takes another's routine would give the same results, so only this
// tells it: the routines of a path without AVX2 must run where AVX2 is not.
TEST(Kernels, EachPathHoldsItsOwnRoutines) {
  struct Routines {
    Path path;
    pipeline::ReadSamples read_samples;
    pipeline::WriteRecords write_records;
    pipeline::DrawRun draw_run;
    pipeline::SumSteps sum_steps;
    pipeline::EncodeSamples encode_samples;
  };
  const Routines paths[] = {
      {Path::plain, pipeline::read_samples_plain, pipeline::write_records_plain, curve::draw_run_plain,
       combine::sum_steps_plain, combine::encode_samples_plain},
#if ORVEK_FAST_PATHS
      {Path::sse2, pipeline::read_samples_sse2, pipeline::write_records_table, curve::draw_run_sse2,
       combine::sum_steps_sse2, combine::encode_samples_sse2},
      {Path::avx2, pipeline::read_samples_avx2, pipeline::write_records_table, curve::draw_run_avx2,
       combine::sum_steps_avx2, combine::encode_samples_avx2},
#endif
  };
  for (const Routines& expected : paths) {
    SCOPED_TRACE(pipeline::path_name(expected.path));
    if (!pipeline::has_path(expected.path)) continue;
    const pipeline::Kernels& kernels = pipeline::kernels_for(expected.path);
    EXPECT_EQ(kernels.path, expected.path);
    EXPECT_EQ(kernels.read_samples, expected.read_samples);
    EXPECT_EQ(kernels.write_records, expected.write_records);
    EXPECT_EQ(kernels.draw_run, expected.draw_run);
    EXPECT_EQ(kernels.sum_steps, expected.sum_steps);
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
  EXPECT_EQ(pipeline::fastest_path(), expected);
  EXPECT_EQ(pipeline::chosen_kernels().path, expected);
  EXPECT_EQ(&pipeline::chosen_kernels(), &pipeline::kernels_for(pipeline::fastest_path()));
  for (Path path : {Path::plain, Path::sse2, Path::avx2}) {
    EXPECT_EQ(pipeline::has_path(path), path <= expected) << pipeline::path_name(path);
  }
}

// A path the build or the processor lacks has no table to give: asking for
// it ends the process rather than running instructions the processor lacks.
TEST(KernelsDeathTest, RefuseAPathThatIsNotThere) {
  if (pipeline::fastest_path() == Path::avx2) GTEST_SKIP() << "this build and processor have every path";
  EXPECT_DEATH(pipeline::kernels_for(Path::avx2), "");
}

}  // namespace
