// The curve builder: turns one voice file into one sample list.
#include <optional>
#include <string>
#include <string_view>

#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "effects/memory.h"
#include "effects/messages.h"
#include "effects/program.h"
#include "rules/draw_voice.h"
#include "rules/kernels.h"
#include "rules/names.h"
#include "rules/sample_list.h"
#include "rules/voice_file.h"

namespace {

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
  list.allocate_ahead();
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
    loud_warning = effects::loud_amplitudes_text(member.voice_file.view(), pairs.loud(),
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
    report.warn(effects::starts_from_zero_text(member.voice_file.view()));
  }
  if (loud_warning) report.warn(*loud_warning);
  if (pairs_failure) report.fail(*pairs_failure);
  if (summary.cut) {
    report.fail({effects::too_many_samples_text(member.voice_file.view())});
  }
  if (list_failure) report.fail(*list_failure);
}

std::string about(const rules::CurveMember& member, const rules::Set* set) {
  std::string files =
      std::string(member.voice_file.view()) + "\nas the sample list " + std::string(member.sample_list.view());
  if (!set) {
    return "The two-voice curve builder: draws the voice file " + files +
           ", one sample a line, each change of amplitude an S-shaped curve.\n"
           "It belongs to no set, and no program runs it.\n";
  }
  return "A curve builder of " + effects::set_label(set->prefix, set->voice_count) + ": draws the voice file " + files +
         ", one sample a line, each change of amplitude an S-shaped curve.\nIt is run by " +
         std::string(rules::command_for(set->driver()).view()) + ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The two-voice member is the one curve builder of no set.
  std::optional<rules::Program> program;
  if (effects::started_as(argc, argv) != rules::two_voice_member.program.view()) {
    program = effects::own_program(argc, argv, rules::Role::curve_builder);
  }
  const rules::CurveMember member = program ? program->set.member(program->voice) : rules::two_voice_member;
  const int voice_count = program ? program->set.voice_count : 0;
  return effects::run_program(argc, argv, {member.program.view(), about(member, program ? &program->set : nullptr)},
                              [&](effects::Report& report) { build_curve(member, voice_count, report); });
}
