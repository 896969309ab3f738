// The two-file reader: appends to orvek.wav each record of calculzent1.txt
// plus one byte of calculzent2.txt, chosen by the record's number.
#include <string>

#include "combine/combiner.h"
#include "pipeline/failure.h"
#include "pipeline/file_io.h"
#include "pipeline/names.h"

int main() {
  pipeline::Report report(pipeline::two_voice_reader.view());

  pipeline::Writer out;
  pipeline::Reader first;
  pipeline::Reader second;
  bool all_open = true;
  for (auto failure : {out.open_for_append(pipeline::output_file.c_str()),
                       first.open(pipeline::two_voice_list_1.c_str()),
                       second.open(pipeline::two_voice_list_2.c_str())}) {
    if (failure) {
      report.fail(*failure);
      all_open = false;
    }
  }

  if (all_open) {
    combine::CombineResult result = combine::add_byte_per_record(first, second, out);
    for (const auto& failure : result.failures) report.fail(failure);
    if (result.clipped > 0) report.warn(std::to_string(result.clipped) + " samples clipped");
  }
  if (auto failure = out.close()) report.fail(*failure);
  return report.status();
}
