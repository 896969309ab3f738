#include "rules/kernels.h"

#include <cstdlib>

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

namespace rules {
namespace {

// First the plain statements of the rules, then, path by path, the fast
// paths where the path has them. The tables are constants, made by the
// compiler: nothing is filled at the start.
constexpr Kernels fill(Path path) {
  Kernels kernels{path,
                  read_pair_plain,
                  read_samples_plain,
                  write_records_plain,
                  write_run_plain,
                  new_transition_plain,
                  draw_run_plain,
                  draw_records_plain,
                  sum_steps_plain,
                  sum_frames_plain,
                  encode_samples_plain};
#if ORVEK_FAST_PATHS
  if (path >= Path::sse2) {
    kernels.read_pair = read_pair_sse2;
    kernels.read_samples = read_samples_sse2;
    kernels.write_records = write_records_sse2;
    kernels.write_run = write_run_sse2;
    kernels.new_transition = new_transition_sse2;
    kernels.draw_run = draw_run_sse2;
    kernels.draw_records = draw_records_sse2;
    kernels.sum_steps = sum_steps_sse2;
    kernels.sum_frames = sum_frames_sse2;
    kernels.encode_samples = encode_samples_sse2;
  }
  // The reading of voice files and the writing of runs have no AVX2 paths
  // of their own.
  if (path >= Path::avx2) {
    kernels.read_samples = read_samples_avx2;
    kernels.write_records = write_records_avx2;
    kernels.new_transition = new_transition_avx2;
    kernels.draw_run = draw_run_avx2;
    kernels.draw_records = draw_records_avx2;
    kernels.sum_steps = sum_steps_avx2;
    kernels.sum_frames = sum_frames_avx2;
    kernels.encode_samples = encode_samples_avx2;
  }
#endif
  return kernels;
}

constexpr Kernels tables[] = {fill(Path::plain), fill(Path::sse2), fill(Path::avx2)};

}  // namespace

Path fastest_path() {
#if ORVEK_FAST_PATHS
  // The processor is asked directly, so that a call before the start of
  // main() gets the answer too.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Path::avx2 : Path::sse2;
#else
  return Path::plain;
#endif
}

bool has_path(Path path) { return path <= fastest_path(); }

const Kernels& kernels_for(Path path) {
  // The AVX2 routines on a processor without it would stop at their first
  // instruction of it, somewhere far from here.
  if (!has_path(path)) std::abort();
  return tables[static_cast<int>(path)];
}

const Kernels& chosen_kernels() {
  static const Kernels& chosen = kernels_for(fastest_path());
  return chosen;
}

const char* path_name(Path path) {
  switch (path) {
    case Path::plain: return "plain";
    case Path::sse2: return "sse2";
    case Path::avx2: return "avx2";
  }
  return "?";
}

}  // namespace rules
