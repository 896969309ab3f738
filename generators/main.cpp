// An example voice generator: writes its voice of its set's piece.
#include <cerrno>
#include <string>

#include "effects/program.h"
#include "generators/score.h"

int main(int argc, char** argv) {
  // One program plays every voice: it learns its voice and set from its name.
  const rules::Program me = effects::own_program(argc, argv, rules::Role::voice_generator);
  const rules::Set& set = me.set;
  const rules::Name program = me.name();
  const rules::Name voice_file = set.voice_file(me.voice);
  const std::string about = "An example voice generator of " + effects::set_label(set.prefix, set.voice_count) +
                            ": writes the voice file " + std::string(voice_file.view()) + ",\nvoice " +
                            std::to_string(me.voice) + " of our demo piece.\n";
  return effects::run_voice_generator(argc, argv, {program.view(), about}, [&](effects::Report& report) {
    auto pairs = generators::voice_pairs(set.prefix, set.voice_count, me.voice);
    // A set added to the build before score.cpp has a piece for it gets
    // generators all the same; they leave no voice file rather than an empty
    // one, so that the run says at once what is missing.
    if (pairs.empty()) {
      report.fail({"our example generators play no piece for this set; put a generator of your own in its place"});
      return;
    }
    errno = 0;
    if (!voice::write_pairs(voice_file.c_str(), pairs)) {
      report.fail(effects::system_failure("write", voice_file.view(), errno ? errno : EIO));
    }
  });
}
