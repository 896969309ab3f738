// The curve builder: turns one voice file into one sample list.
#include <string>

#include "curve/draw_voice.h"
#include "curve/transition.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/process.h"
#include "pipeline/sample_list.h"
#include "pipeline/voice_file.h"

#ifdef TWO_VOICE_MEMBER
constexpr pipeline::CurveMember member = pipeline::two_voice_member;
#else
constexpr pipeline::CurveMember member = pipeline::Set{SET_PREFIX, VOICE_COUNT}.member(VOICE_INDEX);
#endif

int main() {
  pipeline::settle_process();
  pipeline::Report report(member.program.view());

  // A missing voice file leaves an earlier sample list as it was.
  pipeline::Reader voice;
  if (auto failure = voice.open(member.voice_file.c_str())) {
    report.fail(*failure);
    return report.status();
  }
  pipeline::Writer list;
  if (auto failure = list.create_replacing(member.sample_list.c_str())) {
    report.fail(*failure);
    return report.status();
  }

  pipeline::VoiceReader pairs(voice);
  curve::VoiceDrawer drawer;
  pipeline::RecordSink records(list);
  curve::VoiceSummary summary = curve::draw_voice(pairs, drawer, records);
  records.flush();
  auto list_failure = list.close();
  voice.close();

  if (summary.starts_from_zero) {
    report.warn(std::string(member.voice_file.view()) + " starts from 0, not from the zero line " +
                std::to_string(pipeline::zero_line) + "; open it with \"" +
                std::to_string(pipeline::zero_line) + " 1\"");
  }
  if (pairs.failure()) report.fail(*pairs.failure());
  if (summary.cut) {
    report.fail({std::string(member.voice_file.view()) + " holds more than " +
                 std::to_string(pipeline::most_samples) +
                 " samples, the most a WAV file holds; the samples after them are left out"});
  }
  if (list_failure) report.fail(*list_failure);
  return report.status();
}
