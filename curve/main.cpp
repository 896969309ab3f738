// The curve builder: turns one voice file into one sample list.
#include "curve/transition.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/voice_file.h"

#ifdef TWO_VOICE_MEMBER
constexpr pipeline::CurveMember member = pipeline::two_voice_member;
#else
constexpr pipeline::CurveMember member = pipeline::Set{SET_PREFIX, VOICE_COUNT}.member(VOICE_INDEX);
#endif

int main() {
  pipeline::Report report(member.program.view());

  // A missing voice file leaves an earlier sample list as it was.
  pipeline::Reader voice;
  if (auto failure = voice.open(member.voice_file.c_str())) {
    report.fail(*failure);
    return report.status();
  }
  pipeline::Writer list;
  if (auto failure = list.create(member.sample_list.c_str())) {
    report.fail(*failure);
    return report.status();
  }

  pipeline::VoiceReader pairs(voice);
  curve::VoiceDrawer drawer;
  pipeline::RecordSink records(list);
  pipeline::Pair pair;
  while (pairs.next(pair)) drawer.draw(pair, records);
  records.flush();

  if (pairs.failure()) report.fail(*pairs.failure());
  if (auto failure = list.close()) report.fail(*failure);
  return report.status();
}
