// The pipeline driver: runs one set from its voice generators to an opened
// orvek.wav.
#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "rules/names.h"
#include "effects/process.h"
#include "effects/program.h"
#include "effects/step.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr pipeline::Name program = set.driver();
constexpr pipeline::Name header_builder = pipeline::command_for(set.header_builder());
constexpr auto curve_builders = pipeline::for_each_voice<VOICE_COUNT>(
    [](int k) { return pipeline::command_for(set.curve_builder(k)); });
constexpr pipeline::Name combiner = pipeline::command_for(set.combiner());
constexpr auto voice_files = pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.voice_file(k); });
constexpr auto sample_lists = pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.sample_list(k); });

namespace {

// Names the programs of the set that are not in the working directory; a
// run without them could only fail, step after step.
std::optional<pipeline::Failure> missing_programs() {
  std::vector<std::string> missing;
  std::vector<pipeline::Name> programs{set.header_builder(), set.combiner()};
  for (int k = 1; k <= VOICE_COUNT; ++k) programs.push_back(set.curve_builder(k));
  for (const auto& name : programs) {
    struct stat status;
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(name.c_str(), X_OK) != 0) {
      missing.emplace_back(name.view());
    }
  }
  if (missing.empty()) return std::nullopt;
  std::string names;
  constexpr std::size_t named = 4;
  for (std::size_t i = 0; i < missing.size() && i < named; ++i) names += (i > 0 ? ", " : "") + missing[i];
  if (missing.size() > named) names += " and " + std::to_string(missing.size() - named) + " more";
  return pipeline::Failure{"this is no run directory of " + pipeline::set_label(set.prefix, set.voice_count) + ": " +
                           names + (missing.size() == 1 ? " is" : " are") +
                           " not here; make one with scripts/lay-out " + std::string(set.prefix) +
                           std::to_string(set.voice_count) + " DIR"};
}

// Starts the piece afresh from this run's header template, beside
// orvek.wav: the last complete piece stays under its name until the combiner
// puts a new complete one in its place, so a run that fails or is stopped at
// any moment loses nothing.
bool start_piece(pipeline::Report& report) {
  pipeline::Reader header;
  if (auto failure = header.open(pipeline::header_template.c_str())) {
    report.fail(*failure);
    return false;
  }
  pipeline::Writer out;
  if (auto failure = out.create_replacing(pipeline::piece_start.c_str())) {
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

// An earlier run's start must never be completed as this run's piece.
bool remove_old_start(pipeline::Report& report) {
  if (::unlink(pipeline::piece_start.c_str()) == 0 || errno == ENOENT) return true;
  int unlink_errno = errno;
  struct stat status;
  if (::lstat(pipeline::piece_start.c_str(), &status) != 0) return true;
  report.fail(pipeline::system_failure("delete", pipeline::piece_start.view(), unlink_errno));
  return false;
}

// What the header builder makes: the header template, and through the
// generators it runs, every voice file.
constexpr auto header_outputs = [] {
  std::array<pipeline::Name, VOICE_COUNT + 1> names{};
  names[0] = pipeline::header_template;
  for (int k = 1; k <= VOICE_COUNT; ++k) names[k] = set.voice_file(k);
  return names;
}();

std::string about() {
  using pipeline::span;
  return "The pipeline driver of " + pipeline::set_label(set.prefix, set.voice_count) +
         ":\nmakes the piece orvek.wav in the working directory.\n"
         "It runs " + std::string(header_builder.view()) + ", which runs the voice generators " +
         span(pipeline::command_for(set.voice_generator(1)).view(),
              pipeline::command_for(set.voice_generator(VOICE_COUNT)).view()) +
         ";\ncopies tolvarbase.wav into orvek.wav.start; runs the curve builders " +
         span(curve_builders.front().view(), curve_builders.back().view()) + ";\nand runs " +
         std::string(combiner.view()) + ", which puts the complete piece in orvek.wav and opens it.\n"
         "The working directory holds all of these: scripts/lay-out SET DIR makes one.\n";
}

// The run: each step runs whatever the steps before it did, but for those
// that need an output that this run did not make: an earlier run's file
// never stands in for it. The piece replaces orvek.wav only when every step
// went well; otherwise what the steps made stays for a look, and the driver
// says once why there is no new piece.
void run_set(pipeline::Report& report) {
  using pipeline::Leftovers;
  using pipeline::Teller;
  if (auto failure = missing_programs()) {
    report.fail(*failure);
    return;
  }
  if (!remove_old_start(report)) return;
  bool failed = false;
  std::vector<std::string> missing;
  auto need = [&](const pipeline::Name& name) { missing.push_back("a new " + std::string(name.view())); };

  pipeline::StepResult header = pipeline::run_step(header_builder, header_outputs, Teller::step, Leftovers::end, report);
  failed |= header.failed;
  if (!header.made(0)) need(pipeline::header_template);
  for (int k = 0; k < VOICE_COUNT; ++k) {
    if (!header.made(k + 1)) {
      need(voice_files[k]);
      continue;
    }
    pipeline::StepResult curve =
        pipeline::run_step(curve_builders[k], std::span(&sample_lists[k], 1), Teller::step, Leftovers::end, report);
    failed |= curve.failed;
    if (!curve.made(0)) need(sample_lists[k]);
  }

  if (!missing.empty()) {
    std::string names;
    constexpr std::size_t named = 4;
    for (std::size_t i = 0; i < missing.size() && i < named; ++i) names += (i > 0 ? ", " : "") + missing[i];
    if (missing.size() > named) names += " and " + std::to_string(missing.size() - named) + " more";
    report.fail({"without " + names + " there is no piece; " + std::string(pipeline::output_file.view()) +
                 " is left as it was"});
    return;
  }
  if (!start_piece(report)) failed = true;
  if (failed) {
    report.fail({std::string(pipeline::output_file.view()) + " is left as it was, since a step failed; " +
                 std::string(combiner.view()) + " makes the piece from what is there"});
    return;
  }
  // The opener's player is the user's, and goes on after the run.
  pipeline::run_step(combiner, std::span(&pipeline::output_file, 1), Teller::step, Leftovers::keep, report);
}

}  // namespace

int main(int argc, char** argv) { return pipeline::run_program(argc, argv, {program.view(), about()}, run_set); }
