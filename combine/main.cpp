// The combiner: sums the set's sample lists into orvek.wav, deletes the run's
// voice files and sample lists, and opens the result.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "combine/combiner.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr pipeline::Name program = set.combiner();
constexpr auto voice_files =
    pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.voice_file(k); });
constexpr auto sample_lists =
    pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.sample_list(k); });

namespace {

void remove_file(const pipeline::Name& name, pipeline::Report& report) {
  // A file that is already gone is no failure.
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    report.fail(pipeline::system_failure("delete", name.view(), errno));
  }
}

}  // namespace

int main() {
  pipeline::Report report(program.view());

  pipeline::Writer out;
  bool all_open = true;
  if (auto failure = out.open_for_append(pipeline::output_file.c_str())) {
    report.fail(*failure);
    all_open = false;
  }
  std::array<pipeline::Reader, VOICE_COUNT> lists;
  for (int k = 0; k < VOICE_COUNT; ++k) {
    if (auto failure = lists[k].open(sample_lists[k].c_str())) {
      report.fail(*failure);
      all_open = false;
    }
  }

  // Nothing is appended unless every list is there: a partial sum would be
  // a different piece.
  if (all_open) {
    combine::CombineResult result =
        combine::combine_lists(lists, combine::voice_bias(VOICE_COUNT), out);
    for (const auto& failure : result.failures) report.fail(failure);
    if (result.clipped > 0) report.warn(std::to_string(result.clipped) + " samples clipped");
  }
  for (auto& list : lists) list.close();
  if (auto failure = out.close()) report.fail(*failure);

  for (const auto& name : voice_files) remove_file(name, report);
  for (const auto& name : sample_lists) remove_file(name, report);

  // A machine without a desktop has no opener; that is no failure of ours.
  [[maybe_unused]] int opener_status = std::system(pipeline::opener_command.c_str());
  return report.status();
}
