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
  // Each size is read from its own field, whether or not they agree: a
  // RIFF size of 100 (bytes 4 to 7) beside a data size of 50 (40 to 43).
  std::string disagreeing = bytes;
  disagreeing.replace(4, 4, std::string("\x64\0\0\0", 4));
  disagreeing.replace(40, 4, std::string("\x32\0\0\0", 4));
  auto claimed = testing_support::read_wav(disagreeing);
  ASSERT_TRUE(claimed.sizes);
  EXPECT_EQ(claimed.sizes->riff_chunk_size, 100u);
  EXPECT_EQ(claimed.sizes->data_size, 50u);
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

// 1000 samples in three voices: 3 lists of 7 000 bytes and 44 + 2 000 for
// the piece, 23 044 bytes; a file system with just that much free is enough.
TEST(PieceRoom, TakesTheListsAndThePieceAndFitsInExactlyThatMuch) {
  const struct {
    std::uint32_t data_size;
    int voices;
    std::uint64_t lists, piece;
  } cases[] = {{2000, 3, 21000, 2044}, {0, 1, 0, 44}, {2, 256, 1792, 46}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.data_size) + " bytes in " + std::to_string(c.voices) + " voices");
    const auto room = rules::piece_room(c.data_size, c.voices);
    EXPECT_EQ(room.lists, c.lists);
    EXPECT_EQ(room.piece, c.piece);
    const std::uint64_t needed = c.lists + c.piece;
    EXPECT_TRUE(rules::fits(room, needed + 1));
    EXPECT_TRUE(rules::fits(room, needed));
    EXPECT_FALSE(rules::fits(room, needed - 1));
  }
}

}  // namespace
