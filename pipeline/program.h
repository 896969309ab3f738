// The frame every program's main runs its work in.
#pragma once

#include <new>
#include <string>

#include "pipeline/arguments.h"
#include "pipeline/failure.h"
#include "pipeline/process.h"

namespace pipeline {

// Answers the arguments (returning only when there are none), settles the
// process, runs work(report) and returns the status the report ends with.
// Running out of memory anywhere in the work is one failure, `out_of_memory`,
// said in one line; the work's writers remove their temporary files as the
// failure unwinds them.
template <class Work>
int run_program(int argc, char** argv, const Usage& usage, Work work,
                const std::string& out_of_memory = "out of memory") {
  answer_arguments(argc, argv, usage);
  settle_process(usage.program);
  Report report(usage.program);
  try {
    work(report);
  } catch (const std::bad_alloc&) {
    report.fail({out_of_memory});
  }
  return report.status();
}

}  // namespace pipeline
