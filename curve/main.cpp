// The curve builder: turns one voice file into one sample list.
#include <optional>
#include <string>

#include "rules/draw_voice.h"
#include "rules/transition.h"
#include "effects/arguments.h"
#include "effects/failure.h"
#include "effects/file_io.h"
#include "rules/names.h"
#include "effects/memory.h"
#include "effects/process.h"
#include "effects/program.h"
#include "rules/sample_list.h"
#include "rules/voice_file.h"

namespace {

void build_curve(const pipeline::CurveMember& member, pipeline::Report& report) {
  // A missing voice file leaves an earlier sample list as it was.
  pipeline::Reader voice;
  if (auto failure = voice.open(member.voice_file.c_str())) {
    report.fail(*failure);
    return;
  }
  pipeline::Writer list;
  if (auto failure = list.create_replacing(member.sample_list.c_str())) {
    report.fail(*failure);
    return;
  }

  pipeline::VoiceReader pairs(voice);
  curve::VoiceDrawer drawer(pipeline::advise_huge_page);
  pipeline::RecordSink records(list);
  curve::VoiceSummary summary;
  try {
    summary = curve::draw_voice(pairs, drawer, records);
    records.flush();
  } catch (const pipeline::RecordSink::WriteFailed&) {
    // The write's own failure is what close() returns below.
  }
  // The line of a fault is found by reading the file again, while it is open.
  std::optional<pipeline::Failure> pairs_failure;
  if (pairs.ended_on_fault()) pairs_failure = voice.failure();
  // A voice file that could not be read to its end (a failed read, a file
  // changed meanwhile) gives no list: the one before stays.
  std::optional<pipeline::Failure> list_failure;
  if (voice.read_failed()) {
    list.abandon();
  } else {
    list_failure = list.close();
  }
  voice.close();

  if (summary.starts_from_zero) {
    report.warn(std::string(member.voice_file.view()) + " starts from 0, not from the zero line " +
                std::to_string(pipeline::zero_line) + "; open it with \"" +
                std::to_string(pipeline::zero_line) + " 1\"");
  }
  if (pairs_failure) report.fail(*pairs_failure);
  if (summary.cut) {
    report.fail({std::string(member.voice_file.view()) + " holds more than " +
                 std::to_string(pipeline::most_samples) +
                 " samples, the most a WAV file holds; the samples after them are left out"});
  }
  if (list_failure) report.fail(*list_failure);
}

std::string about(const pipeline::CurveMember& member, const pipeline::Set* set) {
  std::string files = std::string(member.voice_file.view()) + "\nas the sample list " +
                      std::string(member.sample_list.view());
  if (!set) {
    return "The two-voice curve builder: draws the voice file " + files +
           ", one sample a line, each change of amplitude an S-shaped curve.\n"
           "It belongs to no set, and no program runs it.\n";
  }
  return "A curve builder of " + pipeline::set_label(set->prefix, set->voice_count) + ": draws the voice file " +
         files + ", one sample a line, each change of amplitude an S-shaped curve.\nIt is run by " +
         std::string(pipeline::command_for(set->driver()).view()) + ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The two-voice member is the one curve builder of no set.
  std::string_view started_as = argc > 0 && argv[0] ? argv[0] : "";
  started_as.remove_prefix(started_as.rfind('/') == std::string_view::npos ? 0 : started_as.rfind('/') + 1);
  std::optional<pipeline::Program> program;
  if (started_as != pipeline::two_voice_member.program.view()) {
    program = pipeline::own_program(argc, argv, pipeline::Role::curve_builder);
  }
  const pipeline::CurveMember member = program ? program->set.member(program->voice) : pipeline::two_voice_member;
  return pipeline::run_program(argc, argv, {member.program.view(), about(member, program ? &program->set : nullptr)},
                               [&](pipeline::Report& report) { build_curve(member, report); });
}
