// Which files of the working directory a step wrote, among those of one
// ending: the names a voice generator wrote in place of its own.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace effects {

class WrittenFiles {
 public:
  // How the writes are told apart: a watch on the directory, through which
  // the kernel names every file written, created, renamed or changed, or,
  // where no watch can be had, two looks at every such file's time of
  // change, one before the step and one after.
  enum class Way { watch, looks };

  // Starts watching, or falls back to looks.
  explicit WrittenFiles(std::string_view ending, Way way = Way::watch);
  ~WrittenFiles();
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  Way way() const { return fd_ >= 0 ? Way::watch : Way::looks; }

  // Call before the step.
  void begin();

  // The files of the ending written since begin() that stand there now, by
  // name. A step's processes must all have ended: a file written through a
  // mapping is told when its last holder closes it.
  std::vector<std::string> since_begin();

 private:
  using Times = std::map<std::string, timespec>;
  Times times_of_files() const;
  bool ends_right(std::string_view name) const;
  // Reads what the watch has queued into `names`; false when the queue ran
  // over and some were lost.
  bool drain(std::vector<std::string>* names);

  std::string ending_;
  int fd_ = -1;
  Times before_;  // the look before the step, without a watch
  timespec began_{};
};

}  // namespace effects
