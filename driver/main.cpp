// The pipeline driver: runs one set from its voice generators to an opened
// orvek.wav.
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

// Starts orvek.wav afresh with the header template, so that a second run
// replaces the output instead of extending it.
void copy_header(pipeline::Report& report) {
  pipeline::Writer out;
  pipeline::Reader header;
  auto out_failure = out.create(pipeline::output_file.c_str());
  auto header_failure = header.open(pipeline::header_template.c_str());
  std::optional<pipeline::Failure> read_failure;
  if (!out_failure && !header_failure) {
    for (int byte = header.next_byte(); byte >= 0; byte = header.next_byte()) {
      out.put(static_cast<char>(byte));
    }
    if (header.read_failed()) read_failure = header.failure();
  }
  header.close();
  auto write_failure = out.close();
  for (const auto& failure : {out_failure, header_failure, read_failure, write_failure}) {
    if (failure) report.fail(*failure);
  }
}

}  // namespace

// Every step runs whatever the steps before it did.
int main() {
  pipeline::settle_process();
  pipeline::Report report(program.view());
  run(header_builder, report);
  copy_header(report);
  for (const auto& command : curve_builders) run(command, report);
  run(combiner, report);
  return report.status();
}
