// The combiner: sums the set's sample lists into a new orvek.wav, deletes the
// run's voice files and sample lists, and opens the result.
#include <array>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/combiner.h"
#include "rules/wav_header.h"
#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "rules/names.h"
#include "effects/process.h"
#include "effects/program.h"

namespace {

// The names of a combiner's set.
struct SetNames {
  explicit SetNames(const pipeline::Set& of)
      : set(of),
        program(of.combiner()),
        voices(pipeline::for_each_voice(of.voice_count, [&](int k) { return of.voice_generator(k); })),
        voice_files(pipeline::for_each_voice(of.voice_count, [&](int k) { return of.voice_file(k); })),
        sample_lists(pipeline::for_each_voice(of.voice_count, [&](int k) { return of.sample_list(k); })) {}

  pipeline::Set set;
  pipeline::Name program;
  std::vector<pipeline::Name> voices;
  std::vector<pipeline::Name> voice_files;
  std::vector<pipeline::Name> sample_lists;
};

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
void warn_of_lengths(const SetNames& names, const combine::CombineResult& result, const pipeline::Report& report) {
  const auto& voices = names.voices;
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

// Whether the start and the samples appended to it make a complete piece:
// a header whose sizes are the file's, with every sample it claims. Returns
// what is wrong otherwise.
std::optional<pipeline::Failure> check_piece(const SetNames& names, std::string_view start_name, const combine::PieceStart& start,
                                             std::int64_t samples) {
  const pipeline::Set& set = names.set;
  const auto& voices = names.voices;
  std::optional<header::WavSizes> sizes;
  if (start.bytes >= static_cast<std::int64_t>(header::wav_header_size)) sizes = header::read_wav_sizes(start.header);
  if (!sizes || sizes->riff_chunk_size != std::int64_t{sizes->data_size} + 36) {
    return pipeline::Failure{std::string(start_name) + " does not start with a WAV header; run " +
                             std::string(set.driver().view()) + " to make the piece"};
  }
  std::int64_t held = start.bytes - static_cast<std::int64_t>(header::wav_header_size);
  if (held + 2 * samples == sizes->data_size) return std::nullopt;
  if (held == 0) {
    return pipeline::Failure{std::string(pipeline::header_summary.view()) + " counted " +
                             std::to_string(sizes->data_size / 2) + " samples of " + std::string(voices[0].view()) +
                             ", the lists held " + std::to_string(samples)};
  }
  return pipeline::Failure{std::string(start_name) + " already holds " + combine::samples_text(held / 2) + " of the " +
                           std::to_string(sizes->data_size / 2) + " its header claims; the lists held " +
                           std::to_string(samples) + " more"};
}

void combine_set(const SetNames& names, pipeline::Report& report) {
  const auto& voice_files = names.voice_files;
  const auto& sample_lists = names.sample_lists;
  const int voice_count = names.set.voice_count;
  // A run's driver leaves the started piece beside orvek.wav; run by hand,
  // the combiner appends to what orvek.wav holds.
  struct stat status;
  const pipeline::Name& start_name =
      ::lstat(pipeline::piece_start.c_str(), &status) == 0 ? pipeline::piece_start : pipeline::output_file;

  pipeline::Reader start_file;
  std::vector<pipeline::Reader> lists(static_cast<std::size_t>(voice_count));
  pipeline::Writer out;
  bool complete = true;
  auto fail = [&](const pipeline::Failure& failure) {
    report.fail(failure);
    complete = false;
  };
  if (auto failure = start_file.open(start_name.c_str())) fail(*failure);
  for (int k = 0; k < voice_count; ++k) {
    if (auto failure = lists[k].open(sample_lists[k].c_str())) fail(*failure);
  }
  if (complete) {
    if (auto failure = out.create_replacing(pipeline::output_file.c_str())) fail(*failure);
  }

  // Nothing is appended unless every list is there: a partial sum would be
  // a different piece.
  combine::PieceStart start;
  combine::CombineResult result;
  if (complete) {
    if (!combine::copy_piece_start(start_file, out, start)) fail(start_file.failure());
  }
  if (complete) {
    std::vector<pipeline::BlockReader*> inputs;
    for (auto& list : lists) inputs.push_back(&list);
    result = combine::combine_lists(inputs, combine::voice_bias(voice_count), out);
    for (std::size_t k : result.broken) fail(lists[k].failure());
  }
  for (auto& list : lists) list.close();
  start_file.close();
  if (complete) {
    if (auto failure = out.finish()) fail(*failure);
  }
  if (complete) {
    if (auto failure = check_piece(names, start_name.view(), start, result.samples)) fail(*failure);
  }
  if (complete) {
    if (auto failure = out.publish()) fail(*failure);
  }
  // What is said of the samples is said of a piece that was made: a refusal
  // is one line, not a burst of warnings about a piece that is not there.
  if (complete) {
    if (result.clipped > 0) report.warn(combine::clipping_text(result));
    warn_of_lengths(names, result, report);
  }

  // Only a complete piece ends the run: the intermediates are what it takes
  // to make it again, and there is nothing new to open.
  if (!complete) {
    out.abandon();
    report.warn(std::string(pipeline::output_file.view()) +
                " is left as it was; the voice files and sample lists are kept");
    return;
  }
  if (start_name == pipeline::piece_start.view()) remove_file(pipeline::piece_start, report);
  for (const auto& name : voice_files) remove_file(name, report);
  for (const auto& name : sample_lists) remove_file(name, report);

  // Without a desktop there is no opener and nothing to open the file with;
  // the opener's own status is not ours to judge.
  if (pipeline::on_search_path("xdg-open")) pipeline::run_command(pipeline::opener_command.c_str());
}

std::string about(const SetNames& names) {
  const pipeline::Set& set = names.set;
  const auto& sample_lists = names.sample_lists;
  return "The combiner of " + pipeline::set_label(set.prefix, set.voice_count) + ": sums the sample lists " +
         pipeline::span(sample_lists.front().view(), sample_lists.back().view()) +
         "\nstep by step behind the header in orvek.wav.start (without one, behind what orvek.wav holds),\n"
         "puts the result in orvek.wav only when it is a complete piece, then deletes the set's\n"
         "voice files and sample lists and opens orvek.wav with xdg-open.\nIt is run by " +
         std::string(pipeline::command_for(set.driver()).view()) + ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  const SetNames names(pipeline::own_program(argc, argv, pipeline::Role::combiner).set);
  return pipeline::run_program(argc, argv, {names.program.view(), about(names)},
                               [&](pipeline::Report& report) { combine_set(names, report); },
                               "out of memory; " + std::string(pipeline::output_file.view()) +
                                   " is left as it was, and the voice files and sample lists are kept");
}
