// The header builder: runs the set's voice generators, counts the samples of
// voice 1 and writes the header summary and the WAV header template.
#include <charconv>
#include <ctime>
#include <map>
#include <span>
#include <string>

#include <sys/stat.h>

#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "effects/generator_check.h"
#include "effects/messages.h"
#include "effects/program.h"
#include "effects/step.h"
#include "effects/written_files.h"
#include "rules/names.h"
#include "rules/voice_file.h"
#include "rules/wav_header.h"

namespace {

// The names of a header builder's set.
struct SetNames {
  explicit SetNames(const rules::Set& of)
      : set(of),
        program(of.header_builder()),
        generator_commands(
            rules::for_each_voice(of.voice_count, [&](int k) { return rules::command_for(of.voice_generator(k)); })),
        generators(rules::for_each_voice(of.voice_count, [&](int k) { return of.voice_generator(k); })),
        voice_files(rules::for_each_voice(of.voice_count, [&](int k) { return of.voice_file(k); })),
        voice_1(of.voice_file(1)) {}

  rules::Set set;
  rules::Name program;
  std::vector<rules::Name> generator_commands;
  std::vector<rules::Name> generators;
  std::vector<rules::Name> voice_files;
  rules::Name voice_1;
};

// Runs voice k's generator, unless it plainly cannot start, and says what
// became of its voice file; returns whether the generator made it afresh. A
// voice file that the generator left as it was is an earlier run's, and
// would play an earlier voice in this run's piece: it is named, with its age.
bool run_generator(const SetNames& names, int k, effects::WrittenFiles& written_files, effects::Report& report) {
  const std::string generator(names.generators[k].view());
  const std::string file(names.voice_files[k].view());
  if (auto reason = effects::why_not_startable(generator)) {
    report.fail({*reason});
    return false;
  }
  // Whatever a generator leaves running when it ends is ended with it.
  written_files.begin();
  effects::StepResult step = effects::run_step(names.generator_commands[k], std::span(&names.voice_files[k], 1),
                                               effects::Teller::runner, effects::Leftovers::end, report);
  if (step.made(0)) return true;
  // A generator that failed has been named already; one that ended well has not.
  if (step.failed) return false;
  // The README's example copied under another voice's name writes the
  // voice file of the first, whether or not an older file of its own is there.
  const auto written = written_files.since_begin();
  if (step.outputs[0] == effects::Output::absent) {
    report.fail({effects::wrote_no_voice_file_text(generator, file, written)});
    return false;
  }
  char when[32] = "an unknown time";
  std::tm local{};
  if (localtime_r(&step.left[0].status.st_mtim.tv_sec, &local)) {
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  }
  report.fail({effects::earlier_voice_file_text(generator, file, when, written)});
  return false;
}

void build_header(const SetNames& names, effects::Report& report) {
  const rules::Name& voice_1 = names.voice_1;
  // A generator that fails does not stop the others.
  effects::WrittenFiles written_files(rules::voice_file_ending);
  for (int k = 0; k < names.set.voice_count; ++k) run_generator(names, k, written_files, report);
  struct stat voice_1_status;
  bool voice_1_there = ::lstat(voice_1.c_str(), &voice_1_status) == 0;

  effects::Reader voice;
  effects::Writer summary;
  auto voice_failure = voice.open(voice_1.c_str());
  auto summary_failure = summary.create_replacing(rules::header_summary.c_str());

  // Each pair counts the samples the curve builder writes for it, so the data
  // size always matches the samples that follow the header.
  std::int64_t total_samples = 0;
  std::optional<effects::Failure> pairs_failure;
  if (!voice_failure && !summary_failure) {
    rules::VoiceReader pairs(voice);
    rules::Pair pair;
    while (pairs.next(pair)) total_samples += rules::samples_for_count(pair.n);
    // Text that is not a number is the curve builder's to name, when it
    // draws the same pairs: one line for one mistake. A voice file that could
    // not be read to its end is this program's own failure.
    if (voice.read_failed()) pairs_failure = voice.failure();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, total_samples).ptr;
    summary.write(digits, static_cast<std::size_t>(end - digits));
  }
  auto summary_write_failure = summary.close();
  voice.close();

  rules::WavSizes sizes = rules::wav_sizes(total_samples);
  effects::Writer wav;
  auto wav_failure = wav.create_replacing(rules::header_template.c_str());
  if (!wav_failure) {
    auto bytes = rules::wav_header(sizes);
    wav.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    wav_failure = wav.close();
  }

  // A voice 1 that was never written has been named already.
  if (voice_failure && voice_1_there) report.fail(*voice_failure);
  for (const auto& failure : {summary_failure, pairs_failure, summary_write_failure}) {
    if (failure) report.fail(*failure);
  }
  if (!voice_failure && !summary_failure && total_samples == 0) {
    report.warn(effects::empty_piece_text(voice_1.view()));
  }
  if (!sizes.fits) {
    report.fail({effects::too_long_for_wav_text(total_samples)});
  }
  if (wav_failure) report.fail(*wav_failure);
}

std::string about(const SetNames& names) {
  const rules::Set& set = names.set;
  const auto& generator_commands = names.generator_commands;
  const auto& voice_files = names.voice_files;
  const rules::Name& voice_1 = names.voice_1;
  return "The header builder of " + effects::set_label(set.prefix, set.voice_count) + ": runs the voice generators " +
         effects::span(generator_commands.front().view(), generator_commands.back().view()) +
         ",\neach of which leaves its voice file (" +
         effects::span(voice_files.front().view(), voice_files.back().view()) + "), counts the samples of " +
         std::string(voice_1.view()) + ",\nand writes " + std::string(rules::header_summary.view()) +
         " (that count) and " + std::string(rules::header_template.view()) +
         " (the 44-byte WAV header).\nIt is run by " + std::string(rules::command_for(set.driver()).view()) + ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  const SetNames names(effects::own_program(argc, argv, rules::Role::header_builder).set);
  return effects::run_program(argc, argv, {names.program.view(), about(names)},
                              [&](effects::Report& report) { build_header(names, report); });
}
