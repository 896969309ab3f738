// The header builder: runs the set's voice generators, counts the samples of
// voice 1 and writes the header summary and the WAV header template.
#include <charconv>
#include <string>

#include "header/wav_header.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/process.h"
#include "pipeline/voice_file.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr auto generator_commands = pipeline::for_each_voice<VOICE_COUNT>(
    [](int k) { return pipeline::command_for(set.voice_generator(k)); });
constexpr pipeline::Name voice_1 = set.voice_file(1);
constexpr pipeline::Name program = set.header_builder();

int main() {
  pipeline::settle_process();
  pipeline::Report report(program.view());

  // A generator that fails does not stop the others.
  for (const auto& command : generator_commands) {
    if (auto failure = pipeline::run_command(command.c_str())) report.fail(*failure);
  }

  pipeline::Reader voice;
  pipeline::Writer summary;
  auto voice_failure = voice.open(voice_1.c_str());
  auto summary_failure = summary.create_replacing(pipeline::header_summary.c_str());

  // Each pair counts the samples the curve builder writes for it, so the data
  // size always matches the samples that follow the header.
  std::int64_t total_samples = 0;
  std::optional<pipeline::Failure> pairs_failure;
  if (!voice_failure && !summary_failure) {
    pipeline::VoiceReader pairs(voice);
    pipeline::Pair pair;
    while (pairs.next(pair)) total_samples += pipeline::samples_for_count(pair.n);
    pairs_failure = pairs.failure();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, total_samples).ptr;
    summary.write(digits, static_cast<std::size_t>(end - digits));
  }
  auto summary_write_failure = summary.close();
  voice.close();

  header::WavSizes sizes = header::wav_sizes(total_samples);
  pipeline::Writer wav;
  auto wav_failure = wav.create_replacing(pipeline::header_template.c_str());
  if (!wav_failure) {
    auto bytes = header::wav_header(sizes);
    wav.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    wav_failure = wav.close();
  }

  for (const auto& failure : {voice_failure, summary_failure, pairs_failure, summary_write_failure}) {
    if (failure) report.fail(*failure);
  }
  if (!voice_failure && !summary_failure && total_samples == 0) {
    report.warn(std::string(voice_1.view()) + " has no samples; the piece will be empty");
  }
  if (!sizes.fits) {
    report.fail({"voice 1 has " + std::to_string(total_samples) +
                 " samples, more than a WAV file holds; its sizes are cut to the largest that fit"});
  }
  if (wav_failure) report.fail(*wav_failure);
  return report.status();
}
