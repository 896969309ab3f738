// The pipeline driver: runs one set from its voice generators to an opened
// orvek.wav.
#include <cerrno>
#include <string>
#include <new>
#include <unistd.h>

#include "pipeline/arguments.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/process.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr pipeline::Name program = set.driver();
constexpr pipeline::Name header_builder = pipeline::command_for(set.header_builder());
constexpr auto curve_builders = pipeline::for_each_voice<VOICE_COUNT>(
    [](int k) { return pipeline::command_for(set.curve_builder(k)); });
constexpr pipeline::Name combiner = pipeline::command_for(set.combiner());

namespace {

void run(const pipeline::Name& command, pipeline::Report& report) {
  if (auto failure = pipeline::run_command(command.c_str())) report.fail(*failure);
}

// Starts the piece afresh from the header template, beside orvek.wav: the
// last complete piece stays under its name until the combiner puts a new
// complete one in its place, so a run that fails or is stopped at any
// moment loses nothing.
void start_piece(pipeline::Report& report) {
  pipeline::Reader header;
  if (auto failure = header.open(pipeline::header_template.c_str())) {
    report.fail(*failure);
    // An older start would give the combiner a header this run did not make.
    if (::unlink(pipeline::piece_start.c_str()) != 0 && errno != ENOENT) {
      report.fail(pipeline::system_failure("delete", pipeline::piece_start.view(), errno));
    }
    return;
  }
  pipeline::Writer out;
  if (auto failure = out.create_replacing(pipeline::piece_start.c_str())) {
    report.fail(*failure);
    return;
  }
  for (int byte = header.next_byte(); byte >= 0; byte = header.next_byte()) {
    out.put(static_cast<char>(byte));
  }
  if (header.read_failed()) {
    report.fail(header.failure());
    out.abandon();
    return;
  }
  if (auto failure = out.close()) report.fail(*failure);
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

}  // namespace

// Every step runs whatever the steps before it did.
int main(int argc, char** argv) {
  pipeline::answer_arguments(argc, argv, {program.view(), about()});
  pipeline::settle_process(program.view());
  pipeline::Report report(program.view());
  try {
    run(header_builder, report);
    start_piece(report);
    for (const auto& command : curve_builders) run(command, report);
    run(combiner, report);
  } catch (const std::bad_alloc&) {
    report.fail({"out of memory"});
  }
  return report.status();
}
