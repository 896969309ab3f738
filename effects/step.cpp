#include "effects/step.h"

namespace pipeline {

StepResult run_step(const Name& command, std::span<const Name> outputs, Teller teller, Leftovers leftovers,
                    Report& report) {
  std::vector<FileState> before;
  before.reserve(outputs.size());
  for (const Name& output : outputs) before.push_back(file_state(output.c_str()));

  StepResult result;
  int status = 0;
  if (auto failure = run_command(command.c_str(), &status, leftovers)) {
    result.failed = true;
    if (teller == Teller::step && status == already_said) {
      report.fail_quietly();
    } else {
      report.fail(*failure);
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    FileState after = file_state(outputs[i].c_str());
    result.outputs.push_back(!after.exists                  ? Output::absent
                             : same_file(before[i], after) ? Output::as_before
                                                           : Output::fresh);
    result.left.push_back(after);
  }
  return result;
}

}  // namespace pipeline
