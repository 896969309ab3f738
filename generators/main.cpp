// An example voice generator: writes its voice of its set's piece.
#include <cerrno>

#include "generators/score.h"
#include "pipeline/failure.h"
#include "pipeline/names.h"
#include "pipeline/process.h"

constexpr pipeline::Set set{SET_PREFIX, VOICE_COUNT};
constexpr pipeline::Name program = set.voice_generator(VOICE_INDEX);
constexpr pipeline::Name voice_file = set.voice_file(VOICE_INDEX);

int main() {
  pipeline::settle_process(program.view());
  pipeline::Report report(program.view());
  auto pairs = generators::voice_pairs(set.prefix, set.voice_count, VOICE_INDEX);
  errno = 0;
  if (!voice::write_pairs(voice_file.c_str(), pairs)) {
    report.fail(pipeline::system_failure("write", voice_file.view(), errno ? errno : EIO));
  }
  return report.status();
}
