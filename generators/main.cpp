// An example voice generator: writes its voice of its set's piece.
#include "generators/score.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/process.h"
#include "pipeline/voice_file.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr pipeline::Name program = set.voice_generator(VOICE_INDEX);
constexpr pipeline::Name voice_file = set.voice_file(VOICE_INDEX);

int main() {
  pipeline::settle_process();
  pipeline::Report report(program.view());
  pipeline::Writer out;
  if (auto failure = out.create(voice_file.c_str())) {
    report.fail(*failure);
    return report.status();
  }
  for (const auto& pair : generators::voice_pairs(set.prefix, set.voice_count, VOICE_INDEX)) {
    pipeline::write_pair(out, pair);
  }
  if (auto failure = out.close()) report.fail(*failure);
  return report.status();
}
