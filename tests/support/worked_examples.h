// The worked examples of the rules, each with what the rule makes of it,
// worked out by hand from the plain statement of the rule rather than by the
// code under test: the transition, the header, the combiner's summing and
// encoding, and the two-file reader. Each says where its numbers come from.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "rules/voice_file.h"

namespace testing_support::worked {

// A voice and the samples the transition draws from it, starting from 0.
struct DrawnVoice {
  std::vector<rules::Pair> pairs;
  std::vector<std::int32_t> samples;

  // The voice file of the pairs, a line "amp n" each.
  std::string file() const {
    std::string text;
    for (auto [amp, n] : pairs) text += std::to_string(amp) + " " + std::to_string(n) + "\n";
    return text;
  }
};

// The worked example of the transition: a count of 1 onto the zero line, a
// rise over 10 (5 samples in each half), a fall over 4, a count of 1 and one
// of 0; 17 samples in all.
inline const DrawnVoice transition{
    {{32768, 1}, {40000, 10}, {30000, 4}, {30000, 1}, {35000, 0}},
    {32768, 32873, 32982, 33202, 33647, 34551, 38216, 39120, 39565, 39785, 39894, 39853, 39145, 30854, 30146, 30000,
     35000}};

// The transition's example of a first curve, which starts from 0: a rise to
// 40000 over 2, one sample in each half.
inline const DrawnVoice first_curve_from_zero{{{40000, 2}}, {584, 39415}};

// The transition's example of an odd count, whose second half has one sample
// more than its first: 5, then 6.
inline const DrawnVoice odd_count{{{40000, 1}, {30000, 11}},
                                  {40000, 39798, 39617, 39272, 38616, 37369, 32630, 31383, 30727, 30382, 30201, 30105}};

// The transition's example of negative samples, which truncate toward zero:
// -2.42 is written -2, -81.78 is written -81.
inline const DrawnVoice negative_samples{{{-100, 7}}, {-2, -6, -18, -81, -93, -97, -99}};

// The rise of the worked example over 2 instead of 10, worked out by hand:
// for every even count the first and the last sample lie 0.029214 of the
// half step from the ends, so these are the first and the last of its rise.
inline const DrawnVoice rise_over_2{{{32768, 1}, {40000, 2}}, {32768, 32873, 39894}};

// The rise of the worked example over 20 instead of 10: the curve scales
// with its count, so every other sample is one of its rise over 10; the
// ones between were worked out by hand, in the precisions of the rule.
inline const DrawnVoice rise_over_20{{{32768, 1}, {40000, 20}},
                                     {32768, 32873, 32918, 32982, 33072, 33202, 33386, 33647, 34020, 34551, 35307,
                                      37460, 38216, 38747, 39120, 39381, 39565, 39695, 39785, 39849, 39894}};

// The header of a piece of 1000 samples, byte by byte, laid out by hand from
// the header's fields: RIFF size 2036 (F4 07), data size 2000 (D0 07).
inline const std::string header_of_1000_samples =
    "52 49 46 46 F4 07 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
    "44 AC 00 00 88 58 01 00 02 00 10 00 64 61 74 61 D0 07 00 00";

// The combiner's examples of the encoding: a value less 32768 as a 16-bit
// two's-complement sample, low byte first.
struct Encoding {
  std::int32_t value;
  const char* bytes;
};
inline const Encoding encodings[] = {
    {32768, "00 00"}, {32769, "01 00"}, {32767, "FF FF"}, {0, "00 80"}, {65535, "FF 7F"}};

// The bytes of `values`, each one of the encoding examples, as hex() shows
// them; "??" for a value that is none of them.
inline std::string encoded(std::initializer_list<std::int32_t> values) {
  std::string text;
  for (std::int32_t value : values) {
    if (!text.empty()) text += ' ';
    std::string bytes = "??";
    for (const auto& example : encodings) {
      if (example.value == value) bytes = example.bytes;
    }
    text += bytes;
  }
  return text;
}

// The combiner's example of the set of three voices: the three lists, their
// sums less the voice bias 2 x 32768 step by step, and those encoded.
struct Summed {
  std::vector<std::vector<std::int32_t>> lists;
  std::vector<std::int32_t> combined;
  const char* bytes;
};
inline const Summed three_voices{{{32768, 32770, 32772}, {32800, 32900, 33000}, {32768, 32768, 32768}},
                                 {32800, 32902, 33004},
                                 "20 00 86 00 EC 00"};

// The two-file reader's example: beside each record of the first list, the
// byte at the record's number in the second, here the digits 2 (50) and 7
// (55) of its first record, so 32818 and 32823, encoded.
struct TwoFiles {
  std::vector<std::int32_t> first;
  std::vector<std::int32_t> second;
  const char* bytes;
};
inline const TwoFiles two_file_reader{{32768, 32768}, {32768}, "32 00 37 00"};

}  // namespace testing_support::worked
