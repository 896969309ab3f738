// The two-file reader: appends to orvek.wav each record of calculzent1.txt
// plus one byte of calculzent2.txt, chosen by the record's number.
#include <array>
#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "rules/combiner.h"
#include "rules/wav_header.h"
#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "rules/names.h"
#include "effects/process.h"
#include "effects/program.h"

namespace {

void append_records(effects::Report& report) {
  // The result is built under a temporary name from what orvek.wav holds,
  // and replaces it whole, so a failure or a stop leaves orvek.wav as it was.
  effects::Reader old_file;
  struct stat status;
  bool has_old = ::lstat(rules::output_file.c_str(), &status) == 0;
  std::optional<effects::Failure> old_failure;
  if (has_old) old_failure = old_file.open(rules::output_file.c_str());
  effects::Reader first;
  effects::Reader second;
  auto first_failure = first.open(rules::two_voice_list_1.c_str());
  auto second_failure = second.open(rules::two_voice_list_2.c_str());
  std::optional<effects::Failure> out_failure;
  effects::Writer out;
  bool ready = !old_failure && !first_failure && !second_failure;
  if (ready) {
    out_failure = out.create_replacing(rules::output_file.c_str());
    ready = !out_failure;
  }
  for (const auto& failure : {old_failure, first_failure, second_failure, out_failure}) {
    if (failure) report.fail(*failure);
  }
  if (!ready) return;

  rules::PieceStart old;
  if (has_old) {
    if (!rules::copy_piece_start(old_file, out, old)) {
      report.fail(old_file.failure());
      return;
    }
  }
  const std::int64_t old_bytes = old.bytes;
  const auto& head = old.header;
  rules::CombineResult result = rules::add_byte_per_record(first, second, out, rules::chosen_kernels());
  for (std::size_t k : result.broken) report.fail((k == 0 ? first : second).failure());
  if (result.clipped > 0) report.warn(rules::clipping_text(result));
  if (auto failure = out.finish()) {
    report.fail(*failure);
    return;
  }
  // A WAV header in front is brought up to date, so that it tells the
  // file's true length.
  std::int64_t bytes = old_bytes + 2 * result.samples;
  if (old_bytes >= static_cast<std::int64_t>(head.size()) && rules::read_wav_sizes(head)) {
    std::int64_t data = bytes - static_cast<std::int64_t>(head.size());
    rules::WavSizes sizes = rules::wav_sizes(data / 2);
    if (!sizes.fits || data % 2 != 0) {
      report.fail({std::string(rules::output_file.view()) +
                   (data % 2 != 0 ? " holds a stray byte after its samples" : " would hold more than a WAV file holds") +
                   "; it is left as it was"});
      out.abandon();
      return;
    }
    auto fresh = rules::wav_header(sizes);
    if (auto failure = out.patch(0, fresh.data(), fresh.size())) {
      report.fail(*failure);
      return;
    }
  }
  if (auto failure = out.publish()) report.fail(*failure);
}

}  // namespace

int main(int argc, char** argv) {
  return effects::run_program(
      argc, argv,
      {rules::two_voice_reader.view(),
       "The two-file reader: appends to orvek.wav each sample of calculzent1.txt plus the byte\n"
       "of calculzent2.txt at the sample's number, as 16-bit samples.\n"
       "It belongs to no set, and no program runs it.\n"},
      append_records, "out of memory; " + std::string(rules::output_file.view()) + " is left as it was");
}
