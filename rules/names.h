// The names of every program and file of the system.
//
// A set is a prefix (empty or "e") and a voice count N; every program and file
// of a set carries both. Each built program receives its own set, and voice
// index where it has one, at build time (SET_PREFIX, VOICE_COUNT, VOICE_INDEX),
// and every name below is formed by the compiler: a program holds finished
// constant strings and never assembles a name while it runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pipeline {

// A program or file name of at most 31 characters, formed at compile time.
class Name {
 public:
  constexpr Name() = default;

  // The parts joined in order; an int part is written in decimal.
  template <class... Parts>
  constexpr explicit Name(const Parts&... parts) {
    (append(parts), ...);
  }

  constexpr const char* c_str() const { return text_; }
  constexpr std::string_view view() const { return {text_, size_}; }
  constexpr bool operator==(std::string_view other) const { return view() == other; }

 private:
  constexpr void append(std::string_view part) {
    for (char c : part) text_[size_++] = c;  // a longer name fails to compile
  }
  constexpr void append(const Name& part) { append(part.view()); }
  constexpr void append(int number) {
    char digits[10] = {};
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0);
    while (count > 0) text_[size_++] = digits[--count];
  }

  char text_[32] = {};
  std::size_t size_ = 0;
};

// Amplitudes and samples are offset values: this is silence.
inline constexpr std::int32_t zero_line = 32768;

// The most samples a run draws per voice: with the 44-byte header, two bytes
// a sample fill a WAV file's 32-bit size.
inline constexpr std::int64_t most_samples = (0xFFFFFFFFll - 44) / 2;
static_assert(most_samples == 2147483625);

// The command line that starts program `name` from the working directory.
constexpr Name command_for(const Name& name) { return Name("./", name); }

// Files shared by every set.
inline constexpr Name output_file{"orvek.wav"};
inline constexpr Name header_summary{"tolvar.txt"};
inline constexpr Name header_template{"tolvarbase.wav"};
inline constexpr Name opener_command{"xdg-open orvek.wav"};
// The piece a driver has started: the header template, to which the
// combiner appends the samples. orvek.wav itself only ever holds a complete
// piece.
inline constexpr Name piece_start{"orvek.wav.start"};
// The file whose lock says that a run is going on in the directory.
inline constexpr Name run_lock{"orvek.lock"};

// A curve builder and the two files it turns one into the other.
struct CurveMember {
  Name program;
  Name voice_file;
  Name sample_list;
};

// The two-voice naming, outside the sets. Only zent2.kvl has a curve builder
// of its own; calculzent1.txt and calculzent3.txt come from outside.
inline constexpr CurveMember two_voice_member{Name("forlen"), Name("zent2.kvl"),
                                              Name("calculzent2.txt")};
inline constexpr Name two_voice_reader{"lit"};
inline constexpr Name two_voice_list_1{"calculzent1.txt"};
inline constexpr Name two_voice_list_2{"calculzent2.txt"};

struct Set {
  std::string_view prefix;
  int voice_count;

  // Voice k is 1 … voice_count.
  constexpr Name voice_generator(int k) const { return Name(prefix, "zent", k, "de", voice_count); }
  constexpr Name voice_file(int k) const { return Name(voice_generator(k), ".kvl"); }
  constexpr Name sample_list(int k) const {
    return Name(prefix, "calculzent", k, "de", voice_count, ".txt");
  }
  constexpr Name curve_builder(int k) const {
    return Name(prefix, "forlenZent", k, "de", voice_count);
  }
  constexpr CurveMember member(int k) const {
    return {curve_builder(k), voice_file(k), sample_list(k)};
  }
  constexpr Name header_builder() const { return Name(prefix, "tolvarZent", voice_count); }
  constexpr Name combiner() const { return Name(prefix, "vostrel", voice_count); }
  constexpr Name driver() const { return Name(prefix, "zent", voice_count, "gimra"); }
};

// Every set that is built: those of the one table in CMakeLists.txt, which
// every build has, then those asked for (ORVEK_EXTRA_SETS).
inline constexpr Set all_sets[] = {
#include "rules/sets.inc"
};
inline constexpr std::size_t table_set_count =
#include "rules/table_set_count.inc"
    ;

// `name_of(k)` for k = 1 … N, as a table; call it in a constant expression.
template <int N, class NameOf>
constexpr std::array<Name, N> for_each_voice(NameOf name_of) {
  std::array<Name, N> names{};
  for (int k = 1; k <= N; ++k) names[k - 1] = name_of(k);
  return names;
}

}  // namespace pipeline
