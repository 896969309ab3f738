// The combiner: sums the set's sample lists into orvek.wav, deletes the run's
// voice files and sample lists, and opens the result.
#include <array>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "combine/combiner.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/process.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr pipeline::Name program = set.combiner();
constexpr auto voices =
    pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.voice_generator(k); });
constexpr auto voice_files =
    pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.voice_file(k); });
constexpr auto sample_lists =
    pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.sample_list(k); });

namespace {

void remove_file(const pipeline::Name& name, pipeline::Report& report) {
  // A file that is already gone is no failure, even where the file system
  // refuses the deletion before it looks (a read-only one, say).
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
  int unlink_errno = errno;
  struct stat status;
  if (::lstat(name.c_str(), &status) == 0) report.fail(pipeline::system_failure("delete", name.view(), unlink_errno));
}

// Names each voice that is not as long as voice 1: a shorter one holds its
// last value to the end, and a longer one is cut. A broken list has been
// reported already, and lengths measured against a broken first list mean
// nothing.
void warn_of_lengths(const combine::CombineResult& result, const pipeline::Report& report) {
  if (result.lists.empty() || result.lists[0].broken) return;
  const std::string first(voices[0].view());
  for (std::size_t k = 1; k < result.lists.size(); ++k) {
    const combine::ListSummary& list = result.lists[k];
    const std::string voice(voices[k].view());
    if (list.broken) continue;
    if (list.records == 0 && result.samples > 0) {
      report.warn(voice + " has no samples, " + first + " has " + combine::samples_text(result.samples) +
                  "; it stands at the zero line " + std::to_string(pipeline::zero_line) + " throughout");
    } else if (list.records < result.samples) {
      report.warn(voice + " ends " + combine::samples_text(result.samples - list.records) + " before " + first +
                  "; its last sample, " + std::to_string(list.last_value) + ", is held");
    } else if (list.surplus > 0) {
      report.warn(voice + " goes on " + combine::samples_text(list.surplus) + " after " + first +
                  " ends; they are left out");
    }
  }
}

}  // namespace

int main() {
  pipeline::settle_process();
  pipeline::Report report(program.view());

  pipeline::Writer out;
  auto out_failure = out.open_for_append(pipeline::output_file.c_str());
  std::array<pipeline::Reader, VOICE_COUNT> lists;
  std::array<std::optional<pipeline::Failure>, VOICE_COUNT> list_failures;
  bool all_open = !out_failure;
  for (int k = 0; k < VOICE_COUNT; ++k) {
    list_failures[k] = lists[k].open(sample_lists[k].c_str());
    all_open = all_open && !list_failures[k];
  }

  // Nothing is appended unless every list is there: a partial sum would be
  // a different piece.
  combine::CombineResult result;
  if (all_open) result = combine::combine_lists(lists, combine::voice_bias(VOICE_COUNT), out);
  for (auto& list : lists) list.close();
  // Whatever goes wrong below, orvek.wav is complete and closed first.
  auto write_failure = out.close();

  if (out_failure) report.fail(*out_failure);
  for (const auto& failure : list_failures) {
    if (failure) report.fail(*failure);
  }
  for (const auto& failure : result.failures) report.fail(failure);
  if (result.clipped > 0) report.warn(combine::samples_text(result.clipped) + " clipped");
  warn_of_lengths(result, report);

  // A cut orvek.wav is no piece to play, and the intermediates are what it
  // takes to make it again.
  if (write_failure) {
    report.fail({write_failure->text + "; the voice files and sample lists are kept"});
    return report.status();
  }
  for (const auto& name : voice_files) remove_file(name, report);
  for (const auto& name : sample_lists) remove_file(name, report);

  // Without a desktop there is no opener and nothing to open the file with;
  // the opener's own status is not ours to judge.
  if (pipeline::on_search_path("xdg-open")) pipeline::run_command(pipeline::opener_command.c_str());
  return report.status();
}
