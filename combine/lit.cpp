// The two-file reader: appends to orvek.wav each record of calculzent1.txt
// plus one byte of calculzent2.txt, chosen by the record's number.
#include <string>

#include "combine/combiner.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"
#include "pipeline/process.h"

int main() {
  pipeline::settle_process(pipeline::two_voice_reader.view());
  pipeline::Report report(pipeline::two_voice_reader.view());

  pipeline::Writer out;
  pipeline::Reader first;
  pipeline::Reader second;
  // All three opens are tried before any is judged, so one run can name every file that failed.
  auto out_failure = out.open_for_append(pipeline::output_file.c_str());
  auto first_failure = first.open(pipeline::two_voice_list_1.c_str());
  auto second_failure = second.open(pipeline::two_voice_list_2.c_str());

  combine::CombineResult result;
  // With any file missing nothing is summed, and the empty result adds no failures or clipping
  // below.
  if (!out_failure && !first_failure && !second_failure) {
    result = combine::add_byte_per_record(first, second, out);
  }
  first.close();
  second.close();
  // Summing returns no write errors, so this close is where they surface.
  auto write_failure = out.close();

  for (const auto& failure : {out_failure, first_failure, second_failure}) {
    if (failure) report.fail(*failure);
  }
  for (const auto& failure : result.failures) report.fail(failure);
  // No bias is subtracted, so a record of 65500 plus a byte of 100 makes 65600, held to 65535 and
  // counted here.
  if (result.clipped > 0) report.warn(combine::samples_text(result.clipped) + " clipped");
  if (write_failure) report.fail(*write_failure);
  return report.status();
}
