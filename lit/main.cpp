// The two-file reader: appends to orvek.wav each record of calculzent1.txt
// plus one byte of calculzent2.txt, chosen by the record's number.
#include <optional>
#include <string>

#include <sys/stat.h>

#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "effects/messages.h"
#include "effects/piece_start.h"
#include "effects/program.h"
#include "rules/combiner.h"
#include "rules/names.h"
#include "rules/wav_header.h"

namespace {

// The files the result is made from, and the replacement for orvek.wav.
struct Files {
  bool has_old = false;
  effects::Reader old_file;
  effects::Reader first;
  effects::Reader second;
  effects::Writer out;
};

// Opens what there is to open and says each that fails; whether all opened.
bool open_files(Files& files, effects::Report& report) {
  struct stat status;
  files.has_old = ::lstat(rules::output_file.c_str(), &status) == 0;
  std::optional<effects::Failure> old_failure;
  if (files.has_old) old_failure = files.old_file.open(rules::output_file.c_str());
  auto first_failure = files.first.open(rules::two_voice_list_1.c_str());
  auto second_failure = files.second.open(rules::two_voice_list_2.c_str());
  std::optional<effects::Failure> out_failure;
  bool ready = !old_failure && !first_failure && !second_failure;
  if (ready) {
    out_failure = files.out.create_replacing(rules::output_file.c_str());
    ready = !out_failure;
  }
  for (const auto& failure : {old_failure, first_failure, second_failure, out_failure}) {
    if (failure) report.fail(*failure);
  }
  return ready;
}

// Brings a WAV header in front of the `bytes` written up to date, so that
// it tells the file's true length; whether the file can be put in place.
bool update_header(const effects::PieceStart& old, std::int64_t bytes, effects::Writer& out, effects::Report& report) {
  const auto& head = old.header;
  if (old.bytes < static_cast<std::int64_t>(head.size()) || !rules::read_wav_sizes(head)) return true;
  std::int64_t data = bytes - static_cast<std::int64_t>(head.size());
  rules::WavSizes sizes = rules::wav_sizes(data / 2);
  if (!sizes.fits || data % 2 != 0) {
    report.fail({std::string(rules::output_file.view()) +
                 (data % 2 != 0 ? " holds a stray byte after its samples" : " would hold more than a WAV file holds") +
                 "; it is left as it was"});
    out.abandon();
    return false;
  }
  auto fresh = rules::wav_header(sizes);
  if (auto failure = out.patch(0, fresh.data(), fresh.size())) {
    report.fail(*failure);
    return false;
  }
  return true;
}

void append_records(effects::Report& report) {
  // The result is built under a temporary name from what orvek.wav holds,
  // and replaces it whole, so a failure or a stop leaves orvek.wav as it was.
  Files files;
  if (!open_files(files, report)) return;
  effects::PieceStart old;
  if (files.has_old && !effects::copy_piece_start(files.old_file, files.out, old)) {
    report.fail(files.old_file.failure());
    return;
  }
  rules::CombineResult result =
      rules::add_byte_per_record(files.first, files.second, files.out, rules::chosen_kernels());
  for (std::size_t k : result.broken) report.fail((k == 0 ? files.first : files.second).failure());
  if (result.clipped > 0) report.warn(effects::clipping_text(result));
  if (auto failure = files.out.finish()) {
    report.fail(*failure);
    return;
  }
  if (!update_header(old, old.bytes + 2 * result.samples, files.out, report)) return;
  if (auto failure = files.out.publish()) report.fail(*failure);
}

std::string about() {
  return "The two-file reader: appends to " + std::string(rules::output_file.view()) + " each sample of " +
         std::string(rules::two_voice_list_1.view()) + " plus the byte\nof " +
         std::string(rules::two_voice_list_2.view()) +
         " at the sample's number, as 16-bit samples.\n"
         "It belongs to no set, and no program runs it.\n";
}

}  // namespace

int main(int argc, char** argv) {
  effects::own_name(argc, argv, rules::two_voice_reader.view());
  return effects::run_program(argc, argv, {rules::two_voice_reader.view(), about()}, append_records,
                              "out of memory; " + std::string(rules::output_file.view()) + " is left as it was");
}
