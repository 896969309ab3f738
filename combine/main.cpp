// The combiner: sums the set's sample lists into a new orvek.wav, deletes the
// run's voice files and sample lists, and opens the result.
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>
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

// Whether the start and the samples appended to it make a complete piece:
// a header whose sizes are the file's, with every sample it claims. Returns
// what is wrong otherwise.
std::optional<pipeline::Failure> check_piece(std::string_view start_name, const combine::PieceStart& start,
                                             std::int64_t samples) {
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

// The piece as it is made: the files it is made from, the replacement for
// orvek.wav and what the summing found.
struct Making {
  explicit Making(const pipeline::Name& start_name) : start_name(start_name) {}

  const pipeline::Name& start_name;  // the piece's start: orvek.wav.start, or orvek.wav
  pipeline::Reader start_file;
  std::array<pipeline::Reader, VOICE_COUNT> lists;
  pipeline::Writer out;
  combine::PieceStart start;
  combine::CombineResult result;
};

// A run's driver leaves the started piece beside orvek.wav; run by hand,
// the combiner appends to what orvek.wav holds.
const pipeline::Name& start_of_piece() {
  struct stat status;
  return ::lstat(pipeline::piece_start.c_str(), &status) == 0 ? pipeline::piece_start : pipeline::output_file;
}

// Opens the start and every list, and names each that cannot be opened.
std::vector<pipeline::Failure> open_inputs(Making& piece) {
  std::vector<pipeline::Failure> failures;
  if (auto failure = piece.start_file.open(piece.start_name.c_str())) failures.push_back(*failure);
  for (int k = 0; k < VOICE_COUNT; ++k) {
    if (auto failure = piece.lists[k].open(sample_lists[k].c_str())) failures.push_back(*failure);
  }
  return failures;
}

// Appends the lists' sums to the start, and closes the inputs.
std::vector<pipeline::Failure> sum_lists(Making& piece) {
  piece.result = combine::combine_lists(piece.lists, combine::voice_bias(VOICE_COUNT), piece.out);
  for (auto& list : piece.lists) list.close();
  piece.start_file.close();
  return piece.result.failures;
}

// Says the failures of a step; whether it had any.
bool said(pipeline::Report& report, const std::optional<pipeline::Failure>& failure) {
  if (failure) report.fail(*failure);
  return failure.has_value();
}

bool said(pipeline::Report& report, const std::vector<pipeline::Failure>& failures) {
  for (const auto& failure : failures) report.fail(failure);
  return !failures.empty();
}

// Makes the piece and puts it under orvek.wav, step by step: a step that
// fails has said why, and ends the making. Nothing is appended unless every
// list is there: a partial sum would be a different piece.
bool make_piece(Making& piece, pipeline::Report& report) {
  if (said(report, open_inputs(piece))) return false;
  if (said(report, piece.out.create_replacing(pipeline::output_file.c_str()))) return false;
  if (said(report, combine::copy_piece_start(piece.start_file, piece.out, piece.start))) return false;
  if (said(report, sum_lists(piece))) return false;
  if (said(report, piece.out.finish())) return false;
  if (said(report, check_piece(piece.start_name.view(), piece.start, piece.result.samples))) return false;
  return !said(report, piece.out.publish());
}

// The run's voice files and sample lists, and the start beside orvek.wav:
// once the piece is made, nothing needs them.
void remove_intermediates(const pipeline::Name& start_name, pipeline::Report& report) {
  if (start_name == pipeline::piece_start.view()) remove_file(pipeline::piece_start, report);
  for (const auto& name : voice_files) remove_file(name, report);
  for (const auto& name : sample_lists) remove_file(name, report);
}

// Without a desktop there is no opener and nothing to open the file with;
// the opener's own status is not ours to judge.
void open_piece() {
  if (pipeline::on_search_path("xdg-open")) pipeline::run_command(pipeline::opener_command.c_str());
}

void combine_set(pipeline::Report& report) {
  Making piece(start_of_piece());
  // Only a complete piece ends the run: the intermediates are what it takes
  // to make it again, and there is nothing new to open.
  if (!make_piece(piece, report)) {
    piece.out.abandon();
    report.warn(std::string(pipeline::output_file.view()) +
                " is left as it was; the voice files and sample lists are kept");
    return;
  }
  // What is said of the samples is said of a piece that was made: a refusal
  // is one line, not a burst of warnings about a piece that is not there.
  if (piece.result.clipped > 0) report.warn(combine::clipping_text(piece.result));
  warn_of_lengths(piece.result, report);
  remove_intermediates(piece.start_name, report);
  open_piece();
}

std::string about() {
  return "The combiner of " + pipeline::set_label(set.prefix, set.voice_count) + ": sums the sample lists " +
         pipeline::span(sample_lists.front().view(), sample_lists.back().view()) +
         "\nstep by step behind the header in orvek.wav.start (without one, behind what orvek.wav holds),\n"
         "puts the result in orvek.wav only when it is a complete piece, then deletes the set's\n"
         "voice files and sample lists and opens orvek.wav with xdg-open.\nIt is run by " +
         std::string(pipeline::command_for(set.driver()).view()) + ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  return pipeline::run_program(argc, argv, {program.view(), about()}, combine_set,
                               "out of memory; " + std::string(pipeline::output_file.view()) +
                                   " is left as it was, and the voice files and sample lists are kept");
}
