// The pipeline driver: runs one set from its voice generators to an opened
// orvek.wav.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "effects/arguments.h"
#include "effects/disk.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "effects/process.h"
#include "effects/program.h"
#include "effects/step.h"
#include "rules/names.h"
#include "rules/sample_list.h"
#include "rules/wav_header.h"

namespace {

// The names of a driver's set.
struct SetNames {
  explicit SetNames(const rules::Set& of)
      : set(of),
        program(of.driver()),
        header_builder(rules::command_for(of.header_builder())),
        curve_builders(
            rules::for_each_voice(of.voice_count, [&](int k) { return rules::command_for(of.curve_builder(k)); })),
        combiner(rules::command_for(of.combiner())),
        voice_files(rules::for_each_voice(of.voice_count, [&](int k) { return of.voice_file(k); })),
        sample_lists(rules::for_each_voice(of.voice_count, [&](int k) { return of.sample_list(k); })) {
    // What the header builder makes: the header template, and through the
    // generators it runs, every voice file.
    header_outputs.push_back(rules::header_template);
    header_outputs.insert(header_outputs.end(), voice_files.begin(), voice_files.end());
  }

  rules::Set set;
  rules::Name program;
  rules::Name header_builder;
  std::vector<rules::Name> curve_builders;
  rules::Name combiner;
  std::vector<rules::Name> voice_files;
  std::vector<rules::Name> sample_lists;
  std::vector<rules::Name> header_outputs;
};

// "a", "a and b", "a, b and c", "a, b, c, d and 3 more": a line names four
// at most.
std::string first_few(const std::vector<std::string>& names) {
  constexpr std::size_t named = 4;
  const std::size_t shown = std::min(names.size(), named);
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    const bool last = i + 1 == shown && names.size() <= named;
    text += (i == 0 ? "" : last ? " and " : ", ") + names[i];
  }
  if (names.size() > named) text += " and " + std::to_string(names.size() - named) + " more";
  return text;
}

// Names the programs of the set that are not in the working directory; a
// run without them could only fail, step after step.
std::optional<effects::Failure> missing_programs(const rules::Set& set) {
  std::vector<std::string> missing;
  std::vector<rules::Name> programs{set.header_builder(), set.combiner()};
  for (int k = 1; k <= set.voice_count; ++k) programs.push_back(set.curve_builder(k));
  for (const auto& name : programs) {
    struct stat status;
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(name.c_str(), X_OK) != 0) {
      missing.emplace_back(name.view());
    }
  }
  if (missing.empty()) return std::nullopt;
  const std::string names = first_few(missing);
  return effects::Failure{"this is no run directory of " + effects::set_label(set.prefix, set.voice_count) + ": " +
                          names + (missing.size() == 1 ? " is" : " are") + " not here; make one with scripts/lay-out " +
                          std::string(set.word().view()) + " DIR"};
}

// Starts the piece afresh from this run's header template, beside
// orvek.wav: the last complete piece stays under its name until the combiner
// puts a new complete one in its place, so a run that fails or is stopped at
// any moment loses nothing.
bool start_piece(effects::Report& report) {
  effects::Reader header;
  if (auto failure = header.open(rules::header_template.c_str())) {
    report.fail(*failure);
    return false;
  }
  effects::Writer out;
  if (auto failure = out.create_replacing(rules::piece_start.c_str())) {
    report.fail(*failure);
    return false;
  }
  for (int byte = header.next_byte(); byte >= 0; byte = header.next_byte()) {
    out.put(static_cast<char>(byte));
  }
  if (header.read_failed()) {
    report.fail(header.failure());
    out.abandon();
    return false;
  }
  if (auto failure = out.close()) {
    report.fail(*failure);
    return false;
  }
  return true;
}

// Whether the file system has room for the piece that the header template
// announces: the sample lists of every voice and the piece beside the last
// one. A run that would fill the disk halfway through is refused before it
// writes them; says why, and returns false.
bool room_for_piece(const SetNames& names, effects::Report& report) {
  effects::Reader header;
  if (header.open(rules::header_template.c_str())) return true;  // the piece will not start: said then
  std::array<std::uint8_t, rules::wav_header_size> bytes{};
  for (auto& byte : bytes) {
    int next = header.next_byte();
    if (next < 0) return true;
    byte = static_cast<std::uint8_t>(next);
  }
  auto sizes = rules::read_wav_sizes(bytes);
  auto free = effects::free_bytes(".");
  if (!sizes || !free) return true;
  const auto room = rules::piece_room(sizes->data_size, names.set.voice_count);
  if (rules::fits(room, *free)) return true;
  report.fail({"this piece needs about " + effects::size_text(room.lists) + " for its sample lists and " +
               effects::size_text(room.piece) + " for " + std::string(rules::output_file.view()) +
               "; the file system has " + effects::size_text(*free) + " free, and " +
               std::string(rules::output_file.view()) + " is left as it was"});
  return false;
}

// An earlier run's start must never be completed as this run's piece.
bool remove_old_start(effects::Report& report) {
  auto failure = effects::remove_if_there(std::string(rules::piece_start.view()));
  if (failure) report.fail(*failure);
  return !failure;
}

std::string about(const SetNames& names) {
  const rules::Set& set = names.set;
  using effects::span;
  return "The pipeline driver of " + effects::set_label(set.prefix, set.voice_count) + ":\nmakes the piece " +
         std::string(rules::output_file.view()) + " in the working directory.\nIt runs " +
         std::string(names.header_builder.view()) + ", which runs the voice generators " +
         span(rules::command_for(set.voice_generator(1)).view(),
              rules::command_for(set.voice_generator(set.voice_count)).view()) +
         ";\ncopies " + std::string(rules::header_template.view()) + " into " + std::string(rules::piece_start.view()) +
         "; runs the curve builders " + span(names.curve_builders.front().view(), names.curve_builders.back().view()) +
         ";\nand runs " + std::string(names.combiner.view()) + ", which puts the complete piece in " +
         std::string(rules::output_file.view()) +
         " and opens it.\n"
         "The working directory holds all of these: scripts/lay-out SET DIR makes one.\n";
}

// The run: each step runs whatever the steps before it did, but for those
// that need an output that this run did not make: an earlier run's file
// never stands in for it. The piece replaces orvek.wav only when every step
// went well; otherwise what the steps made stays for a look, and the driver
// says once why there is no new piece.
void run_set(const SetNames& names, effects::Report& report) {
  using effects::Leftovers;
  using effects::Teller;
  if (auto failure = missing_programs(names.set)) {
    report.fail(*failure);
    return;
  }
  if (!remove_old_start(report)) return;
  bool failed = false;
  std::vector<std::string> missing;
  auto need = [&](const rules::Name& name) { missing.push_back("a new " + std::string(name.view())); };

  effects::StepResult header =
      effects::run_step(names.header_builder, names.header_outputs, Teller::step, Leftovers::end, report);
  failed |= header.failed;
  if (!header.made(0)) need(rules::header_template);
  if (header.made(0) && !room_for_piece(names, report)) return;
  for (int k = 0; k < names.set.voice_count; ++k) {
    if (!header.made(k + 1)) {
      need(names.voice_files[k]);
      continue;
    }
    effects::StepResult curve = effects::run_step(names.curve_builders[k], std::span(&names.sample_lists[k], 1),
                                                  Teller::step, Leftovers::end, report);
    failed |= curve.failed;
    if (!curve.made(0)) need(names.sample_lists[k]);
  }

  if (!missing.empty()) {
    report.fail({"without " + first_few(missing) + " there is no piece; " + std::string(rules::output_file.view()) +
                 " is left as it was"});
    return;
  }
  if (!start_piece(report)) failed = true;
  if (failed) {
    report.fail({std::string(rules::output_file.view()) + " is left as it was, since a step failed; " +
                 std::string(names.combiner.view()) + " makes the piece from what is there"});
    return;
  }
  // The opener's player is the user's, and goes on after the run.
  effects::run_step(names.combiner, std::span(&rules::output_file, 1), Teller::step, Leftovers::keep, report);
}

// Why the working directory is plainly not where this driver's run belongs,
// said before anything is written there: the folder of the built programs,
// or a driver started by its path from elsewhere, whose own folder is the run
// directory (the fix is to go there).
std::optional<effects::Failure> not_the_run_directory(const SetNames& names, const char* started_as) {
  struct stat status;
  const std::string label = effects::set_label(names.set.prefix, names.set.voice_count);
  if (::stat(rules::names_program.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    return effects::Failure{"this is the folder of the built programs, not a run directory of " + label +
                            ": make one with scripts/lay-out " + std::string(names.set.word().view()) + " DIR"};
  }
  std::string_view path = started_as ? started_as : "";
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string folder(slash == 0 ? "/" : path.substr(0, slash));
  char* here = ::realpath(".", nullptr);
  char* there = ::realpath(folder.c_str(), nullptr);
  const bool elsewhere = here && there && std::string_view(here) != std::string_view(there);
  std::free(here);
  std::free(there);
  const std::string header_builder = folder + "/" + std::string(names.set.header_builder().view());
  if (!elsewhere || ::stat(header_builder.c_str(), &status) != 0) return std::nullopt;
  return effects::Failure{"this is no run directory of " + label + "; its own folder is: cd " + folder + " && ./" +
                          std::string(names.program.view())};
}

const SetNames* stopped_run = nullptr;

// What a run stopped by Ctrl-C leaves, said in its one line: the last piece
// as it was, and the files the steps made so far, which can be large.
std::string what_stop_kept() {
  std::vector<rules::Name> files{rules::header_template, rules::header_summary, rules::piece_start};
  files.insert(files.end(), stopped_run->voice_files.begin(), stopped_run->voice_files.end());
  files.insert(files.end(), stopped_run->sample_lists.begin(), stopped_run->sample_lists.end());
  std::uint64_t bytes = 0;
  int count = 0;
  for (const auto& name : files) {
    struct stat status;
    if (::lstat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    bytes += static_cast<std::uint64_t>(status.st_size);
    ++count;
  }
  const std::string piece(rules::output_file.view());
  if (count == 0) return piece + " is left as it was";
  return piece + " is left as it was; the voice files, sample lists and header made so far stay, " +
         std::to_string(count) + (count == 1 ? " file of " : " files of ") +
         (bytes < 1000 ? std::to_string(bytes) + " bytes" : effects::size_text(bytes)) + " (delete them, or run again)";
}

}  // namespace

int main(int argc, char** argv) {
  const SetNames names(effects::own_program(argc, argv, rules::Role::driver).set);
  stopped_run = &names;
  effects::say_when_interrupted(what_stop_kept);
  const effects::Usage usage{names.program.view(), about(names)};
  effects::answer_arguments(argc, argv, usage);
  if (auto failure = not_the_run_directory(names, argv[0])) {
    effects::settle_process(usage.program);
    effects::Report report(usage.program);
    report.fail(*failure);
    return report.status();
  }
  return effects::run_program(argc, argv, usage, [&](effects::Report& report) { run_set(names, report); });
}
