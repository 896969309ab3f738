// The combiner: sums the set's sample lists into a new orvek.wav, deletes the
// run's voice files and sample lists, and opens the result.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "effects/messages.h"
#include "effects/piece_start.h"
#include "effects/process.h"
#include "effects/program.h"
#include "effects/run_lock.h"
#include "rules/combiner.h"
#include "rules/names.h"
#include "rules/wav_header.h"

namespace {

// The names of a combiner's set.
struct SetNames {
  explicit SetNames(const rules::Set& of)
      : set(of),
        program(of.combiner()),
        voices(rules::for_each_voice(of.voice_count, [&](int k) { return of.voice_generator(k); })),
        voice_files(rules::for_each_voice(of.voice_count, [&](int k) { return of.voice_file(k); })),
        sample_lists(rules::for_each_voice(of.voice_count, [&](int k) { return of.sample_list(k); })) {}

  rules::Set set;
  rules::Name program;
  std::vector<rules::Name> voices;
  std::vector<rules::Name> voice_files;
  std::vector<rules::Name> sample_lists;
};

void remove_file(const rules::Name& name, effects::Report& report) {
  if (auto failure = effects::remove_if_there(std::string(name.view()))) report.fail(*failure);
}

// Whether the start and the samples appended to it make a complete piece:
// a header whose sizes are the file's, with every sample it claims. Returns
// what is wrong otherwise.
std::optional<effects::Failure> check_piece(const SetNames& names, std::string_view start_name,
                                            const effects::PieceStart& start, std::int64_t samples) {
  std::optional<rules::WavSizes> sizes;
  if (start.bytes >= static_cast<std::int64_t>(rules::wav_header_size)) sizes = rules::read_wav_sizes(start.header);
  if (!sizes || sizes->riff_chunk_size != std::int64_t{sizes->data_size} + 36) {
    return effects::Failure{effects::no_wav_header_text(start_name, names.set.driver().view())};
  }
  std::int64_t held = start.bytes - static_cast<std::int64_t>(rules::wav_header_size);
  const std::int64_t claimed = sizes->data_size / 2;
  if (held + 2 * samples == sizes->data_size) return std::nullopt;
  if (held == 0) return effects::Failure{effects::counted_otherwise_text(claimed, names.voices[0].view(), samples)};
  return effects::Failure{effects::already_holds_text(start_name, held / 2, claimed, samples)};
}

// The piece as it is made: the files it is made from, the replacement for
// orvek.wav and what the summing found.
struct Making {
  Making(const SetNames& names, const rules::Name& start_name)
      : names(names), start_name(start_name), lists(names.sample_lists.size()) {}

  const SetNames& names;
  const rules::Name& start_name;  // the piece's start: orvek.wav.start, or orvek.wav
  effects::Reader start_file;
  std::vector<effects::Reader> lists;
  effects::Writer out;
  effects::PieceStart start;
  rules::CombineResult result;
};

// A run's driver leaves the started piece beside orvek.wav; run by hand,
// the combiner appends to what orvek.wav holds.
const rules::Name& start_of_piece() {
  struct stat status;
  return ::lstat(rules::piece_start.c_str(), &status) == 0 ? rules::piece_start : rules::output_file;
}

// Opens the start and every list, and names each that cannot be opened. A
// limit on open files fails every list from the one that reaches it: that
// is said once, with the lists it left unopened.
std::vector<effects::Failure> open_inputs(Making& piece) {
  std::vector<effects::Failure> failures;
  if (auto failure = piece.start_file.open(piece.start_name.c_str())) failures.push_back(*failure);
  std::vector<std::string> over_the_limit;
  for (std::size_t k = 0; k < piece.lists.size(); ++k) {
    if (auto failure = piece.lists[k].open(piece.names.sample_lists[k].c_str())) {
      if (failure->text.ends_with(std::strerror(EMFILE)) || failure->text.ends_with(std::strerror(ENFILE))) {
        over_the_limit.emplace_back(piece.names.sample_lists[k].view());
      } else {
        failures.push_back(*failure);
      }
    }
  }
  if (!over_the_limit.empty()) {
    std::string names = over_the_limit.front();
    if (over_the_limit.size() == 2) names += " and " + over_the_limit.back();
    if (over_the_limit.size() > 2) {
      names += " and " + std::to_string(over_the_limit.size() - 1) + " more lists";
    }
    failures.push_back({"the combiner reads all " + std::to_string(piece.lists.size()) +
                        " lists at once, and cannot open " + names +
                        " (raise the limit: ulimit -n): " + std::strerror(EMFILE)});
  }
  return failures;
}

// Copies the whole start into the replacement; why it could not be read.
std::optional<effects::Failure> copy_start(Making& piece) {
  if (effects::copy_piece_start(piece.start_file, piece.out, piece.start)) return std::nullopt;
  return piece.start_file.failure();
}

// Appends the lists' sums to the start, names each list that broke off, and
// closes the inputs.
std::vector<effects::Failure> sum_lists(Making& piece) {
  std::vector<rules::BlockReader*> inputs;
  for (auto& list : piece.lists) inputs.push_back(&list);
  piece.result =
      rules::combine_lists(inputs, rules::voice_bias(piece.names.set.voice_count), piece.out, rules::chosen_kernels());
  std::vector<effects::Failure> failures;
  for (std::size_t k : piece.result.broken) failures.push_back(piece.lists[k].failure());
  // The summing stops every list at voice 1's length, short of the end where
  // a read would find a list rewritten meanwhile: each is looked at here.
  for (std::size_t k = 0; k < piece.lists.size(); ++k) {
    if (std::find(piece.result.broken.begin(), piece.result.broken.end(), k) != piece.result.broken.end()) continue;
    if (!piece.lists[k].still_as_opened()) failures.push_back(piece.lists[k].failure());
  }
  for (auto& list : piece.lists) list.close();
  piece.start_file.close();
  return failures;
}

// Says the failures of a step; whether it had any.
bool said(effects::Report& report, const std::optional<effects::Failure>& failure) {
  if (failure) report.fail(*failure);
  return failure.has_value();
}

bool said(effects::Report& report, const std::vector<effects::Failure>& failures) {
  for (const auto& failure : failures) report.fail(failure);
  return !failures.empty();
}

// Makes the piece and puts it under orvek.wav, step by step: a step that
// fails has said why, and ends the making. Nothing is appended unless every
// list is there: a partial sum would be a different piece.
bool make_piece(Making& piece, effects::Report& report) {
  if (said(report, open_inputs(piece))) return false;
  if (said(report, piece.out.create_replacing(rules::output_file.c_str(), effects::Durability::synced))) return false;
  if (said(report, copy_start(piece))) return false;
  if (said(report, sum_lists(piece))) return false;
  if (said(report, piece.out.finish())) return false;
  if (said(report, check_piece(piece.names, piece.start_name.view(), piece.start, piece.result.samples))) {
    return false;
  }
  return !said(report, piece.out.publish());
}

// The run's voice files and sample lists, and the start beside orvek.wav:
// once the piece is made, nothing needs them.
void remove_intermediates(const Making& piece, effects::Report& report) {
  if (piece.start_name == rules::piece_start.view()) remove_file(rules::piece_start, report);
  for (const auto& name : piece.names.voice_files) remove_file(name, report);
  for (const auto& name : piece.names.sample_lists) remove_file(name, report);
}

// Without a desktop there is no opener and nothing to open the file with;
// the opener's own status is not ours to judge.
void open_piece() {
  effects::unmark_what_follows();
  if (effects::on_search_path(rules::opener.c_str())) effects::run_command(rules::opener_command.c_str());
}

void combine_set(const SetNames& names, effects::Report& report) {
  Making piece(names, start_of_piece());
  // Only a complete piece ends the run: the intermediates are what it takes
  // to make it again, and there is nothing new to open.
  if (!make_piece(piece, report)) {
    piece.out.abandon();
    report.warn(effects::piece_not_made_text());
    return;
  }
  // What is said of the samples is said of a piece that was made: a refusal
  // is one line, not a burst of warnings about a piece that is not there.
  std::vector<std::string> voices;
  for (const auto& voice : names.voices) voices.emplace_back(voice.view());
  if (piece.result.clipped > 0) report.warn(effects::clipping_text(piece.result, voices));
  for (const auto& warning : effects::length_texts(voices, piece.result)) report.warn(warning);
  remove_intermediates(piece, report);
  open_piece();
}

std::string about(const SetNames& names) {
  const rules::Set& set = names.set;
  const auto& sample_lists = names.sample_lists;
  const std::string piece(rules::output_file.view());
  return "The combiner of " + effects::set_label(set.prefix, set.voice_count) + ": sums the sample lists " +
         effects::span(sample_lists.front().view(), sample_lists.back().view()) +
         "\nstep by step behind the header in " + std::string(rules::piece_start.view()) +
         " (without one, behind what " + piece + " holds),\nputs the result in " + piece +
         " only when it is a complete piece, then deletes the set's\nvoice files and sample lists and opens " + piece +
         " with " + std::string(rules::opener.view()) + ".\nIt is run by " +
         std::string(rules::command_for(set.driver()).view()) + ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  const SetNames names(effects::own_program(argc, argv, rules::Role::combiner).set);
  return effects::run_program(
      argc, argv, {names.program.view(), about(names)}, [&](effects::Report& report) { combine_set(names, report); },
      effects::combiner_out_of_memory_text());
}
