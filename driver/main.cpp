// The pipeline driver: runs one set from its voice generators to an opened
// orvek.wav.
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "pipeline/arguments.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/process.h"
#include "pipeline/program.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr pipeline::Name program = set.driver();
constexpr pipeline::Name header_builder = pipeline::command_for(set.header_builder());
constexpr auto curve_builders = pipeline::for_each_voice<VOICE_COUNT>(
    [](int k) { return pipeline::command_for(set.curve_builder(k)); });
constexpr pipeline::Name combiner = pipeline::command_for(set.combiner());
constexpr auto voice_files = pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.voice_file(k); });
constexpr auto sample_lists = pipeline::for_each_voice<VOICE_COUNT>([](int k) { return set.sample_list(k); });

namespace {

// Runs one of the set's programs. Each says itself what went wrong and then
// ends with status 1, so only another ending is told here.
void run(const pipeline::Name& command, pipeline::Report& report) {
  int status = 0;
  if (auto failure = pipeline::run_command(command.c_str(), &status)) {
    if (status == 1) {
      report.fail_quietly();
    } else {
      report.fail(*failure);
    }
  }
}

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

// Starts the piece afresh from the header template, beside orvek.wav: the
// last complete piece stays under its name until the combiner puts a new
// complete one in its place, so a run that fails or is stopped at any
// moment loses nothing.
bool start_piece(pipeline::Report& report) {
  pipeline::Reader header;
  if (auto failure = header.open(pipeline::header_template.c_str())) {
    report.fail(*failure);
    // An older start would give the combiner a header this run did not make.
    if (::unlink(pipeline::piece_start.c_str()) != 0 && errno != ENOENT) {
      report.fail(pipeline::system_failure("delete", pipeline::piece_start.view(), errno));
    }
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
// that need a voice that is not there.
void run_set(pipeline::Report& report) {
  if (auto failure = missing_programs()) {
    report.fail(*failure);
    return;
  }
  run(header_builder, report);
  bool started = start_piece(report);
  // A voice that is not there has been named by the header builder; the
  // steps that need it are left out, and what that means is said once. A
  // curve builder that cannot read its voice leaves an earlier run's list
  // as it was, which must not play in this run's piece.
  std::string missing;
  for (int k = 0; k < VOICE_COUNT; ++k) {
    struct stat status;
    if (::lstat(voice_files[k].c_str(), &status) != 0) {
      missing += (missing.empty() ? "" : ", ") + std::string(voice_files[k].view());
      continue;
    }
    pipeline::FileState before = pipeline::file_state(sample_lists[k].c_str());
    run(curve_builders[k], report);
    pipeline::FileState after = pipeline::file_state(sample_lists[k].c_str());
    if (!after.exists || pipeline::same_file(before, after)) {
      missing += (missing.empty() ? "a new " : ", a new ") + std::string(sample_lists[k].view());
    }
  }
  if (!missing.empty()) {
    report.fail({"without " + missing + " there is no piece; " + std::string(pipeline::output_file.view()) +
                 " is left as it was"});
  } else if (started) {
    run(combiner, report);
  }
}

}  // namespace

int main(int argc, char** argv) { return pipeline::run_program(argc, argv, {program.view(), about()}, run_set); }
