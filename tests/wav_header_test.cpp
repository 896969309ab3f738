// The WAV header: its fields, the sizes it is read back as, and totals too
// large for a WAV file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "rules/wav_header.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/wav_file.h"
#include "tests/support/worked_examples.h"

namespace {

using testing_support::hex;
using testing_support::header_of;

TEST(WavHeader, LaysOutEveryField) {
  EXPECT_EQ(hex(header_of(1000)), testing_support::worked::header_of_1000_samples);
}

// The worked example's bytes are read back as the sizes they claim, by the
// header's reader, which the tests read WAV files with too; bytes of
// another format are no header of ours.
TEST(WavHeader, IsReadBackAsTheSizesItClaims) {
  std::string bytes;
  std::istringstream text(testing_support::worked::header_of_1000_samples);
  for (std::string byte; text >> byte;) bytes += static_cast<char>(std::stoi(byte, nullptr, 16));
  auto wav = testing_support::read_wav(bytes);
  ASSERT_TRUE(wav.sizes);
  EXPECT_EQ(wav.sizes->riff_chunk_size, 2036u);
  EXPECT_EQ(wav.sizes->data_size, 2000u);
  EXPECT_TRUE(wav.samples.empty());
  bytes[22] = 2;  // two channels
  EXPECT_FALSE(testing_support::read_wav(bytes).sizes);
  EXPECT_FALSE(testing_support::read_wav(bytes.substr(0, 43)).sizes);
}

TEST(WavHeader, HoldsTooLargeTotalsToTheLargestSizesThatFit) {
  auto fitting = rules::wav_sizes(2147483629);
  EXPECT_TRUE(fitting.fits);
  EXPECT_EQ(fitting.data_size, 4294967258u);
  EXPECT_EQ(fitting.riff_chunk_size, 4294967294u);
  auto over = rules::wav_sizes(2147483630);
  EXPECT_FALSE(over.fits);
  EXPECT_EQ(over.data_size, 4294967258u);
  EXPECT_EQ(over.riff_chunk_size, 4294967294u);
}

}  // namespace
