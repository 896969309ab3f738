#include "effects/step.h"

namespace effects {

FileState file_state(const char* name) {
  FileState state;
  // Any stat error counts as absent, not only a missing name.
  state.exists = ::stat(name, &state.status) == 0;
  return state;
}

bool same_file(const FileState& a, const FileState& b) {
  auto same_time = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
  return a.exists && b.exists && a.status.st_dev == b.status.st_dev && a.status.st_ino == b.status.st_ino &&
         a.status.st_size == b.status.st_size && same_time(a.status.st_mtim, b.status.st_mtim) &&
         same_time(a.status.st_ctim, b.status.st_ctim);
}

StepResult run_step(const rules::Name& command, std::span<const rules::Name> outputs, Teller teller,
                    Leftovers leftovers, Report& report) {
  std::vector<FileState> before;
  before.reserve(outputs.size());
  for (const rules::Name& output : outputs) before.push_back(file_state(output.c_str()));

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
    result.outputs.push_back(!after.exists                 ? Output::absent
                             : same_file(before[i], after) ? Output::as_before
                                                           : Output::fresh);
    result.left.push_back(after);
  }
  return result;
}

}  // namespace effects
