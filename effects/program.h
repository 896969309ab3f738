// The frame every program's main runs its work in.
#pragma once

#include <new>
#include <string>

#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/process.h"
#include "effects/run_lock.h"

namespace effects {

// What a program holds while it works.
enum class Holds {
  run_directory,  // a program of the pipeline: one run at a time
  nothing,        // a voice generator, which runs inside the run of its driver
};

// Answers the arguments (returning only when there are none), settles the
// process, takes the run directory (refusing to work while another run is
// going on there), runs work(report) and returns the status the report ends
// with.
// Running out of memory anywhere in the work is one failure, `out_of_memory`,
// said in one line; the work's writers remove their temporary files as the
// failure unwinds them.
template <class Work>
int run_program(int argc, char** argv, const Usage& usage, Work work,
                const std::string& out_of_memory = "out of memory", Holds holds = Holds::run_directory) {
  answer_arguments(argc, argv, usage);
  settle_process(usage.program);
  Report report(usage.program);
  if (holds == Holds::run_directory) {
    if (auto busy = hold_run_directory()) {
      report.fail(*busy);
      return report.status();
    }
  }
  try {
    work(report);
  } catch (const std::bad_alloc&) {
    report.fail({out_of_memory});
  }
  let_go_of_run_directory();
  return report.status();
}

// The same frame for a voice generator of ours: it holds no directory, since
// it runs as a step of a run that holds it.
template <class Work>
int run_voice_generator(int argc, char** argv, const Usage& usage, Work work,
                        const std::string& out_of_memory = "out of memory") {
  return run_program(argc, argv, usage, work, out_of_memory, Holds::nothing);
}

}  // namespace effects
