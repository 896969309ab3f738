// The curve builder: turns one voice file into one sample list.
#include <optional>
#include <string>
#include <string_view>

#include "rules/draw_voice.h"
#include "rules/transition.h"
#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "rules/names.h"
#include "effects/memory.h"
#include "effects/process.h"
#include "effects/program.h"
#include "rules/kernels.h"
#include "rules/sample_list.h"
#include "rules/voice_file.h"

namespace {

// An amplitude beyond the range of a sample clips the piece unless another
// voice swings the other way at that moment: the warning names where the
// voice first leaves the range, in the file the user edits, and how far each
// voice of the set may swing so that no sum clips. `line` is loud.first's.
std::string loud_amplitudes_text(std::string_view voice_file, const rules::LoudAmplitudes& loud, std::int64_t line,
                                 int voice_count) {
  const std::string range = std::to_string(rules::lowest_sample) + " to " + std::to_string(rules::highest_sample);
  std::string text = std::string(voice_file) + ":" + std::to_string(line) + ": amplitude " +
                     std::to_string(loud.first) + " is beyond " + range;
  if (loud.count == 2) text += ", as is 1 more amplitude after it";
  if (loud.count > 2) text += ", as are " + std::to_string(loud.count - 1) + " more amplitudes after it";
  if (voice_count == 1) return text + "; keep the voice within " + range;
  // The sum stays in range when each swing stays under 32767 / N, the
  // smaller of the two sides of the zero line.
  const int swing = (rules::highest_sample - rules::zero_line) / voice_count;
  return text + "; the sum of the set's " + std::to_string(voice_count) + " voices must stay within " + range +
         ": keep each within " + std::to_string(swing) + " of the zero line " + std::to_string(rules::zero_line);
}

// Draws the voice of `member`; voice_count is its set's, 0 for the member of
// no set, whose list is summed with nothing.
void build_curve(const rules::CurveMember& member, int voice_count, effects::Report& report) {
  // A missing voice file leaves an earlier sample list as it was.
  effects::Reader voice;
  if (auto failure = voice.open(member.voice_file.c_str())) {
    report.fail(*failure);
    return;
  }
  effects::Writer list;
  if (auto failure = list.create_replacing(member.sample_list.c_str())) {
    report.fail(*failure);
    return;
  }

  rules::VoiceReader pairs(voice);
  const rules::Kernels& kernels = rules::chosen_kernels();
  rules::VoiceDrawer drawer(kernels, effects::advise_huge_page);
  rules::RecordSink records(list, kernels);
  rules::VoiceSummary summary;
  try {
    summary = rules::draw_voice(pairs, drawer, records);
    records.flush();
  } catch (const rules::RecordSink::WriteFailed&) {
    // The write's own failure is what close() returns below.
  }
  // The line of a fault is found by reading the file again, while it is open.
  std::optional<effects::Failure> pairs_failure;
  if (pairs.ended_on_fault()) pairs_failure = voice.failure();
  std::optional<std::string> loud_warning;
  if (pairs.loud().count > 0 && voice_count > 0) {
    loud_warning = loud_amplitudes_text(member.voice_file.view(), pairs.loud(),
                                        voice.line_of(pairs.loud().first_end), voice_count);
  }
  // A voice file that could not be read to its end (a failed read, a file
  // changed meanwhile) gives no list: the one before stays.
  std::optional<effects::Failure> list_failure;
  if (voice.read_failed()) {
    list.abandon();
  } else {
    list_failure = list.close();
  }
  voice.close();

  if (summary.starts_from_zero) {
    report.warn(std::string(member.voice_file.view()) + " starts from 0, not from the zero line " +
                std::to_string(rules::zero_line) + "; open it with \"" +
                std::to_string(rules::zero_line) + " 1\"");
  }
  if (loud_warning) report.warn(*loud_warning);
  if (pairs_failure) report.fail(*pairs_failure);
  if (summary.cut) {
    report.fail({std::string(member.voice_file.view()) + " holds more than " +
                 std::to_string(rules::most_samples) +
                 " samples, the most a WAV file holds; the samples after them are left out"});
  }
  if (list_failure) report.fail(*list_failure);
}

std::string about(const rules::CurveMember& member, const rules::Set* set) {
  std::string files = std::string(member.voice_file.view()) + "\nas the sample list " +
                      std::string(member.sample_list.view());
  if (!set) {
    return "The two-voice curve builder: draws the voice file " + files +
           ", one sample a line, each change of amplitude an S-shaped curve.\n"
           "It belongs to no set, and no program runs it.\n";
  }
  return "A curve builder of " + effects::set_label(set->prefix, set->voice_count) + ": draws the voice file " +
         files + ", one sample a line, each change of amplitude an S-shaped curve.\nIt is run by " +
         std::string(rules::command_for(set->driver()).view()) + ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The two-voice member is the one curve builder of no set.
  std::string_view started_as = argc > 0 && argv[0] ? argv[0] : "";
  started_as.remove_prefix(started_as.rfind('/') == std::string_view::npos ? 0 : started_as.rfind('/') + 1);
  std::optional<rules::Program> program;
  if (started_as != rules::two_voice_member.program.view()) {
    program = effects::own_program(argc, argv, rules::Role::curve_builder);
  }
  const rules::CurveMember member = program ? program->set.member(program->voice) : rules::two_voice_member;
  const int voice_count = program ? program->set.voice_count : 0;
  return effects::run_program(argc, argv, {member.program.view(), about(member, program ? &program->set : nullptr)},
                               [&](effects::Report& report) { build_curve(member, voice_count, report); });
}
