// The Python kit, generators/voice.py, against voice.h: the same calls on
// both sides write the same voice file, byte for byte. Each case runs its
// calls here on voice.h, writes them out as a Python program that makes the
// same calls on voice.py, and runs that with python3 in a fresh directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "generators/score.h"
#include "generators/voice.h"
#include "tests/support/readme.h"
#include "tests/support/run_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A double as Python reads it back to the same double: 17 digits always do.
std::string py(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// One call on a voice: a tone, a rest, a drum or a note of an instrument.
struct Call {
  enum Kind { tone, rest, struck, played } kind;
  double frequency;
  long samples;
  int amplitude;
  voice::Envelope envelope;
  voice::Drum drum{};        // for a drum struck
  std::string preset{};      // the drum or instrument as voice.py names it, or "" to spell it out
  voice::Wave wave{};        // for a note played: its wave, with `envelope`
  voice::Motion motion{};    // for a note or a drum
};

Call tone(double frequency, long samples, int amplitude, voice::Envelope envelope = {}) {
  return {Call::tone, frequency, samples, amplitude, envelope};
}
Call rest(long samples) { return {Call::rest, 0, samples, 0, {}}; }
Call drum(const voice::Drum& drum, long samples, int amplitude, std::string preset = "", voice::Motion motion = {}) {
  return {Call::struck, 0, samples, amplitude, {}, drum, std::move(preset), {}, std::move(motion)};
}
Call note(const voice::Instrument& instrument, double frequency, long samples, int amplitude,
          std::string preset = "", voice::Motion motion = {}) {
  return {Call::played, frequency, samples, amplitude, instrument.envelope, {}, std::move(preset), instrument.wave,
          std::move(motion)};
}

void play(voice::Voice& v, const std::vector<Call>& calls) {
  for (const Call& call : calls) {
    switch (call.kind) {
      case Call::rest: v.rest(call.samples); break;
      case Call::tone: v.tone(call.frequency, call.samples, call.amplitude, call.envelope); break;
      case Call::struck: v.drum(call.drum, call.samples, call.amplitude, call.motion); break;
      case Call::played:
        v.play({call.envelope, call.wave}, call.frequency, call.samples, call.amplitude, call.motion);
        break;
    }
  }
}

// A motion as a Python argument, or "" for none.
std::string motion_argument(const voice::Motion& motion) {
  if (motion.gain.empty() && motion.pitch.empty() && motion.let_go < 0) return "";
  auto changes = [](const std::vector<voice::Change>& list) {
    std::string text;
    for (const auto& change : list) {
      text += (text.empty() ? "" : ", ") + std::string("voice.Change(") + std::to_string(change.at) + ", " +
              py(change.value) + ")";
    }
    return "[" + text + "]";
  };
  return ", voice.Motion(gain=" + changes(motion.gain) + ", pitch=" + changes(motion.pitch) +
         ", let_go=" + std::to_string(motion.let_go) + ")";
}

// An instrument as Python arguments: its preset's name, or its envelope and
// every swing of its wave.
std::string instrument_argument(const Call& call) {
  if (!call.preset.empty()) return "voice.instruments." + call.preset;
  const voice::Envelope& e = call.envelope;
  std::string wave;
  for (const voice::Swing& swing : call.wave) {
    wave += (wave.empty() ? "" : ", ") + std::string("voice.Swing(") + py(swing.at) + ", " + py(swing.level) + ")";
  }
  return "voice.Instrument(voice.Envelope(" + py(e.attack) + ", " + py(e.decay) + ", " + py(e.sustain) + ", " +
         py(e.release) + "), [" + wave + "])";
}

// A drum as Python arguments: its preset's name, or every field.
std::string drum_argument(const Call& call) {
  if (!call.preset.empty()) return "voice.drums." + call.preset;
  const voice::Drum& d = call.drum;
  return "voice.Drum(from_=" + py(d.from) + ", to=" + py(d.to) + ", fall=" + py(d.fall) + ", shortest=" +
         std::to_string(d.shortest) + ", longest=" + std::to_string(d.longest) + ", decay=" + py(d.decay) +
         ", length=" + py(d.length) + ", noise=" + py(d.noise) + ", noise_decay=" + py(d.noise_decay) +
         ", level=" + py(d.level) + ", attack=" + py(d.attack) + ")";
}

// The envelope as Python arguments: either an Envelope of all four fields,
// or keywords for the fields that differ from the default, as C++'s
// designated initialisers name them.
std::string envelope_arguments(const voice::Envelope& envelope, bool as_object) {
  const voice::Envelope standard;
  const std::pair<const char*, double> fields[] = {{"attack", envelope.attack},
                                                   {"decay", envelope.decay},
                                                   {"sustain", envelope.sustain},
                                                   {"release", envelope.release}};
  const double defaults[] = {standard.attack, standard.decay, standard.sustain, standard.release};
  std::string arguments;
  for (int i = 0; i < 4; ++i) {
    if (!as_object && fields[i].second == defaults[i]) continue;
    if (!arguments.empty()) arguments += ", ";
    arguments += std::string(fields[i].first) + "=" + py(fields[i].second);
  }
  if (as_object) return ", voice.Envelope(" + arguments + ")";
  return arguments.empty() ? "" : ", " + arguments;
}

// A Python program making `calls` on a voice.py Voice; it prints the
// samples the voice lasts and writes the voice file twice, by Voice.write
// and by write_pairs.
std::string python_program(const std::vector<Call>& calls, bool envelope_objects) {
  std::string program = "import sys\nimport voice\n\nv = voice.Voice()\n";
  for (const Call& call : calls) {
    switch (call.kind) {
      case Call::rest: program += "v.rest(" + std::to_string(call.samples) + ")\n"; break;
      case Call::tone:
        program += "v.tone(" + py(call.frequency) + ", " + std::to_string(call.samples) + ", " +
                   std::to_string(call.amplitude) + envelope_arguments(call.envelope, envelope_objects) + ")\n";
        break;
      case Call::struck:
        program += "v.drum(" + drum_argument(call) + ", " + std::to_string(call.samples) + ", " +
                   std::to_string(call.amplitude) + motion_argument(call.motion) + ")\n";
        break;
      case Call::played:
        program += "v.play(" + instrument_argument(call) + ", " + py(call.frequency) + ", " +
                   std::to_string(call.samples) + ", " + std::to_string(call.amplitude) +
                   motion_argument(call.motion) + ")\n";
        break;
    }
  }
  program +=
      "print(v.samples())\n"
      "assert all(isinstance(pair, voice.Pair) for pair in v.pairs())\n"
      "sys.exit(0 if v.write('python.kvl') and voice.write_pairs('pairs.kvl', v.pairs()) else 1)\n";
  return program;
}

// Where two voice files first differ, or "" when they are the same; a
// minute of a tone is too long to print whole.
std::string first_difference(const std::string& cpp, const std::string& python) {
  if (cpp == python) return "";
  std::size_t at = 0;
  while (at < cpp.size() && at < python.size() && cpp[at] == python[at]) ++at;
  std::size_t line_start = cpp.rfind('\n', at == 0 ? 0 : at - 1);
  line_start = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
  auto line_of = [&](const std::string& text) { return text.substr(line_start, text.find('\n', line_start) - line_start); };
  long line = std::count(cpp.begin(), cpp.begin() + static_cast<long>(line_start), '\n') + 1;
  return "line " + std::to_string(line) + ": voice.h \"" + line_of(cpp) + "\", voice.py \"" + line_of(python) +
         "\" (" + std::to_string(cpp.size()) + " and " + std::to_string(python.size()) + " bytes)";
}

// A run directory holding voice.py, as a user's run directory does.
void add_kit(const RunDir& dir) { dir.write("voice.py", slurp(ORVEK_SOURCE_DIR "/generators/voice.py")); }

struct KitCase {
  std::string name;
  std::vector<Call> calls;
  bool envelope_objects = false;
};
void PrintTo(const KitCase& kit_case, std::ostream* out) { *out << kit_case.name; }

// Tones of every length from `from` to `to` samples, one after the other:
// across the lengths at which a tone becomes a rest, gains a half period,
// and returns to the zero line in one pair or in two.
std::vector<Call> lengths(double frequency, long from, long to) {
  std::vector<Call> calls;
  for (long n = from; n <= to; ++n) calls.push_back(tone(frequency, n, 9000));
  return calls;
}

// Calls drawn from a fixed seed over every argument's whole useful range,
// and somewhat beyond: frequencies too high to play, lengths below three
// half periods, envelope phases of no length and of more than the tone.
std::vector<Call> random_calls(unsigned seed) {
  std::mt19937 random(seed);
  auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  auto one_in = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random) == 0; };
  std::vector<Call> calls;
  for (int i = 0; i < 60; ++i) {
    long samples = one_in(5) ? std::uniform_int_distribution<long>(-3, 40)(random)
                             : std::uniform_int_distribution<long>(0, 3 * 44100)(random);
    if (one_in(6)) {
      calls.push_back(rest(samples));
      continue;
    }
    voice::Envelope envelope{.attack = one_in(4) ? 0 : uniform(0, 0.5),
                             .decay = uniform(0.001, 2),
                             .sustain = one_in(5) ? 1 : uniform(0, 1),
                             .release = one_in(4) ? 0 : uniform(0, 1.5)};
    calls.push_back(tone(std::exp(uniform(std::log(15.0), std::log(12000.0))), samples,
                         std::uniform_int_distribution<int>(-16000, 16000)(random), envelope));
  }
  return calls;
}

std::vector<KitCase> kit_cases() {
  const long quarter = voice::samples_for(0.25);
  std::vector<Call> readme_scale;
  for (double frequency : {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88}) {
    readme_scale.push_back(tone(frequency, quarter, 12000));
  }
  readme_scale.push_back(tone(523.25, voice::samples_for(1.0), 12000, {.release = 0.4}));
  std::vector<KitCase> cases = {
      {"DefaultEnvelope", {tone(440, 22050, 8000)}},
      {"LongAttack", {tone(440, 22050, 8000, {.attack = 0.2})}},
      {"NoAttack", {tone(440, 22050, 8000, {.attack = 0})}},
      {"AttackLongerThanTheTone", {tone(440, 22050, 8000, {.attack = 2})}},
      {"FastDecay", {tone(440, 22050, 8000, {.decay = 0.03})}},
      {"SlowDecay", {tone(440, 22050, 8000, {.decay = 7.5})}},
      {"HighSustain", {tone(440, 22050, 8000, {.sustain = 0.9})}},
      {"NoSustain", {tone(440, 22050, 8000, {.decay = 0.05, .sustain = 0})}},
      {"FullSustain", {tone(440, 22050, 8000, {.sustain = 1})}},
      {"LongRelease", {tone(440, 22050, 8000, {.release = 0.4})}},
      {"NoRelease", {tone(440, 22050, 8000, {.release = 0})}},
      {"ReleaseLongerThanTheTone", {tone(440, 22050, 8000, {.release = 3})}},
      {"EveryField", {tone(440, 22050, 8000, {.attack = 0.01, .decay = 0.2, .sustain = 0.5, .release = 0.1})}},
      {"Rests", {rest(0), rest(1), rest(2), rest(3), rest(-3), tone(440, 1000, 8000), rest(11025), rest(-1),
                 tone(440, 1000, 8000), rest(1)}},
      {"RestBeyondAnInt", {rest(3'000'000'000L), rest(2'147'483'648L)}},
      {"ToneOfNoSamples", {tone(440, 0, 8000), tone(440, -5, 8000)}},
      {"ToneOfOneTwoThreeSamples", {tone(11025, 1, 8000), tone(11025, 2, 8000), tone(11025, 3, 8000)}},
      // A half period of exactly 2 samples, the shortest a tone has.
      {"LengthsAtTheHighestTone", lengths(11025, 0, 30)},
      {"JustAboveTheHighestTone", lengths(11025.000001, 0, 12)},
      // Half periods of 2.5 and 12.5 samples: every other one lands on a
      // half, where rounding to even and away from zero part.
      {"LengthsAtHalfPeriodsOfTwoAndAHalf", lengths(8820, 0, 40)},
      {"HalfPeriodsOfTwelveAndAHalf", {tone(1764, 22050, 8000), tone(1764, 101, 8000)}},
      {"LengthsAtAWholeHalfPeriod", lengths(441, 140, 260)},
      {"LengthsAtAFractionalHalfPeriod", lengths(261.63, 240, 440)},
      {"FractionalHalfPeriods", {tone(1000, 44100, 8000), tone(3000.3, 44100, 8000), tone(77.7, 44100, 8000)}},
      {"Twenty_Hz", {tone(20, 44100, 8000)}},
      {"Twenty_kHz", {tone(20000, 44100, 8000)}},
      {"NoFrequency", {tone(0, 1000, 8000), tone(-0.0, 1000, 8000), tone(-440, 1000, 8000)}},
      {"LowAndHigh", {tone(20, 22050, 8000), tone(10000, 22050, 8000), tone(20000, 22050, 8000)}},
      // A negative amplitude swings down first; its fractional swings
      // truncate toward zero, not down.
      {"NegativeAmplitude", {tone(440, 22050, -7777, {.decay = 0.05})}},
      {"NoAmplitude", {tone(440, 22050, 0)}},
      {"AMinuteAt440Hz", {tone(440, 60 * 44100, 12000, {.release = 0.4})}},
      {"AMinuteAt20Hz", {tone(20, 60 * 44100, 12000, {.decay = 20})}},
      {"ReadmeScale", readme_scale},
  };
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    cases.push_back({"Random" + std::to_string(seed), random_calls(seed), true});
  }
  // Every drum at its length, cut short, struck twice (the burst's sequence
  // carries on), at the shortest that strikes (6) and the longest that rests
  // (5), and drums of fields at their edges.
  const std::pair<const char*, voice::Drum> presets[] = {
      {"kick", voice::drums::kick}, {"snare", voice::drums::snare}, {"closed_hat", voice::drums::closed_hat},
      {"open_hat", voice::drums::open_hat}, {"crash", voice::drums::crash}, {"ride", voice::drums::ride},
      {"tom", voice::drums::tom}};
  for (const auto& [name, d] : presets) {
    const long length = voice::samples_for(d.length);
    cases.push_back({std::string("Drum_") + name,
                     {drum(d, length, 12000, name), rest(100), drum(d, length / 3, -9000, name), drum(d, 7, 500, name),
                      drum(d, 6, 500, name), drum(d, 5, 500, name), drum(d, length, 16000)}});
  }
  // Every instrument low, in the middle, high and above the highest its
  // wave can draw swing for swing; then waves of uneven and odd swings.
  const std::pair<const char*, const voice::Instrument*> instruments[] = {
      {"piano", &voice::instruments::piano},     {"mallet", &voice::instruments::mallet},
      {"guitar", &voice::instruments::guitar},   {"plucked", &voice::instruments::plucked},
      {"bass", &voice::instruments::bass},       {"organ", &voice::instruments::organ},
      {"strings", &voice::instruments::strings}, {"choir", &voice::instruments::choir},
      {"brass", &voice::instruments::brass},     {"reed", &voice::instruments::reed},
      {"clarinet", &voice::instruments::clarinet}, {"flute", &voice::instruments::flute},
      {"lead", &voice::instruments::lead},       {"pad", &voice::instruments::pad},
      {"church_organ", &voice::instruments::church_organ}, {"overdrive", &voice::instruments::overdrive},
      {"ensemble", &voice::instruments::ensemble}, {"synth_effects", &voice::instruments::synth_effects},
      {"ethnic", &voice::instruments::ethnic},   {"percussive", &voice::instruments::percussive},
      {"sound_effects", &voice::instruments::sound_effects}};
  for (const auto& [name, instrument] : instruments) {
    cases.push_back({std::string("Instrument_") + name,
                     {note(*instrument, 55, 44100, 12000, name), note(*instrument, 261.63, 30000, -8000, name),
                      note(*instrument, 1975.5, 9000, 16000, name), note(*instrument, 7040, 3000, 16000, name),
                      note(*instrument, 440, 150, 16000, name), note(*instrument, 440, 22050, 9000)}});
  }
  cases.push_back({"WavesOfAnyShape",
                   {note({{}, {{0.3, 1}, {1, -1}}}, 440, 22050, 9000), note({{}, {{1, 0.5}}}, 440, 22050, 9000),
                    note({{}, {{0.01, 1}, {0.02, -1}, {0.03, 1}, {1, -1}}}, 1000, 22050, 9000),
                    note({{}, {{0.5, 0.123456789}, {0.75, -1.5}, {1, 2}}}, 300.3, 22050, 9000),
                    note({{}, {}}, 440, 22050, 9000)}});
  // Loudness and pitch moving: a fade in steps, a bend up and back, a
  // vibrato, changes before the start, at one sample, past the end, and
  // pitches too high and at nothing.
  std::vector<voice::Change> fade, vibrato;
  for (long at = 0; at < 44100; at += 441) fade.push_back({at, at / 44100.0});
  for (long at = 0; at < 44100; at += 300) vibrato.push_back({at, std::pow(2.0, std::sin(at / 2000.0) / 12)});
  const voice::Motion bend{{}, {{11025, std::pow(2.0, 1 / 12.0)}, {12000, std::pow(2.0, 2 / 12.0)}, {30000, 1}}};
  cases.push_back({"Motions",
                   {note(voice::instruments::strings, 440, 44100, 12000, "strings", {fade, {}}),
                    note(voice::instruments::flute, 440, 44100, 12000, "flute", bend),
                    note(voice::instruments::brass, 261.63, 44100, 12000, "", {fade, vibrato}),
                    note(voice::instruments::organ, 98, 22050, 9000, "organ",
                         {{{-5, 0.5}, {0, 0.25}, {1, 1}, {90000, 0}}, {{-1, 2}, {1, 0.5}, {50000, 3}}}),
                    note(voice::instruments::lead, 3000, 22050, 9000, "lead", {{}, {{100, 1000}, {5000, 0}, {6000, -2}}}),
                    drum(voice::drums::snare, 13000, 12000, "snare", {fade, vibrato}),
                    drum(voice::drums::kick, 13000, 12000, "kick", {{{0, 0.3}, {2000, 0.9}}, {}})}});
  // Let go before the end, cut short before the release is over, let go
  // past the end, at the start, and with no release or none to speak of.
  cases.push_back({"LetGo",
                   {note(voice::instruments::piano, 440, 30000, 12000, "piano", {{}, {}, 22000}),
                    note(voice::instruments::pad, 440, 30000, 12000, "pad", {{}, {}, 20000}),
                    note(voice::instruments::organ, 261.63, 30000, 12000, "organ", {{}, {}, 40000}),
                    note(voice::instruments::flute, 261.63, 30000, 12000, "flute", {{}, {}, 0}),
                    note({{.release = 0}, voice::waves::plain}, 261.63, 30000, 12000, "", {{}, {}, 100}),
                    note({{.release = 0.0001}, voice::waves::keys}, 261.63, 30000, 12000, "", {{}, {}, 29990})}});
  cases.push_back({"DrumsAtTheirEdges",
                   {drum({.from = 20000, .to = 30000, .fall = 0}, 3000, 9000),
                    drum({.from = 100, .to = -50, .fall = 0.01, .decay = 0}, 3000, 9000),
                    drum({.shortest = 7, .longest = 3, .decay = 2}, 3000, 9000),
                    drum({.shortest = -4, .longest = 2}, 3000, 9000),
                    drum({.from = 60, .to = 60, .decay = 0.001}, 44100, 30000),
                    drum({.from = 100, .to = -50, .fall = 0.01, .noise = 0.5, .noise_decay = 0.01}, 3000, 9000),
                    drum({.from = 200, .to = 200, .fall = 0, .noise = 1, .noise_decay = 0.5, .level = 0.5}, 3000, 9000),
                    drum({.from = 80, .to = 40, .noise = 0.3, .noise_decay = 0}, 3000, 9000),
                    drum({.attack = 1}, 3000, 9000), drum({.attack = -0.01}, 3000, 9000),
                    drum({.from = 90, .to = 50, .noise = 0.4, .attack = 0.00001}, 3000, 9000)}});
  // The waves made to measure, at their edges too.
  cases.push_back({"MadeWaves",
                   {note({{}, voice::waves::pulse_of(0.25, 0.02)}, 261.63, 8000, 12000),
                    note({{}, voice::waves::saw_of(5, 0.05)}, 440, 8000, 12000),
                    note({{}, voice::waves::ringing_of(12, 0.7)}, 130.81, 8000, 12000),
                    note({{}, voice::waves::ringing_of(1, 0.5)}, 130.81, 8000, 12000),
                    note({{}, voice::waves::centred({{0.3, 0.5}, {1, 0.5}})}, 200, 8000, 12000)}});
  return cases;
}

class VoiceKit : public testing::TestWithParam<KitCase> {};

TEST_P(VoiceKit, WritesWhatVoiceHWrites) {
  RunDir dir;
  voice::Voice v;
  play(v, GetParam().calls);
  ASSERT_TRUE(v.write(dir.path_of("cpp.kvl")));
  add_kit(dir);
  dir.write("calls.py", python_program(GetParam().calls, GetParam().envelope_objects));
  auto result = dir.run_line("python3 calls.py");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, std::to_string(v.samples()) + "\n");
  std::string cpp = dir.read("cpp.kvl");
  EXPECT_EQ(first_difference(cpp, dir.read("python.kvl")), "");
  EXPECT_EQ(first_difference(cpp, dir.read("pairs.kvl")), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, VoiceKit, testing::ValuesIn(kit_cases()),
                         [](const testing::TestParamInfo<KitCase>& info) { return info.param.name; });

// samples_for rounds halves away from zero, as std::lround does; Python's
// round() would take them to the even neighbour.
TEST(VoiceKitNames, SamplesForAndTheConstants) {
  std::vector<double> seconds = {0, 1, 0.25, 1e-9, -0.25, 60, 1.0 / 3, 2.0 / 3, 3600.5};
  // Seconds that are a whole number and a half of samples exactly.
  for (long n : {0L, 1L, 2L, 3L, 100L, 44100L, 44101L}) {
    for (double sign : {1.0, -1.0}) {
      double s = sign * (static_cast<double>(n) + 0.5) / 44100;
      ASSERT_EQ(s * voice::sample_rate, sign * (static_cast<double>(n) + 0.5));
      seconds.push_back(s);
    }
  }
  std::string program = "import voice\nprint(voice.zero_line, '%.17g' % voice.sample_rate, type(voice.sample_rate).__name__)\n";
  char line[64];
  std::snprintf(line, sizeof line, "%d %.17g float\n", voice::zero_line, voice::sample_rate);
  std::string expected = line;
  for (double s : seconds) {
    program += "print(voice.samples_for(" + py(s) + "))\n";
    expected += std::to_string(voice::samples_for(s)) + "\n";
  }
  RunDir dir;
  add_kit(dir);
  dir.write("names.py", program);
  auto result = dir.run_line("python3 names.py");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, expected);
}

// The keyword form and an Envelope with changed fields are the same tone.
TEST(VoiceKitNames, EnvelopeByKeywordsOrByObject) {
  RunDir dir;
  add_kit(dir);
  dir.write("forms.py",
            "import voice\n"
            "a, b, c = voice.Voice(), voice.Voice(), voice.Voice()\n"
            "a.tone(440, 5000, 8000, release=0.05, decay=0.1)\n"
            "b.tone(440, 5000, 8000, voice.Envelope(decay=0.1, release=0.05))\n"
            "c.tone(440, 5000, 8000, envelope=voice.Envelope(decay=0.1), release=0.05)\n"
            "print(a.pairs() == b.pairs() == c.pairs(), len(a.pairs()))\n");
  voice::Voice v;
  v.tone(440, 5000, 8000, {.decay = 0.1, .release = 0.05});
  auto result = dir.run_line("python3 forms.py");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "True " + std::to_string(v.pairs().size()) + "\n");
}

// A length in seconds where samples are meant is refused in one line that
// says to use samples_for, by voice.py when it runs and by voice.h when it
// is compiled; a whole number of samples, as samples_for gives it, is taken.
TEST(VoiceKitNames, ALengthIsAWholeNumberOfSamples) {
  struct Case {
    const char* python;  // the call in Python
    const char* cpp;     // ... and in C++
    const char* said;    // voice.py's line, or "" for none
  };
  const Case cases[] = {
      {"v.tone(261.63, 0.5, 8000)", "v.tone(261.63, 0.5, 8000);",
       "voice.py: tone: 0.5 is not a whole number of samples; give seconds as voice.samples_for(seconds)\n"},
      {"v.play(voice.instruments.piano, 261.63, 0.25, 8000)", "v.play(voice::instruments::piano, 261.63, 0.25, 8000);",
       "voice.py: play: 0.25 is not a whole number of samples; give seconds as voice.samples_for(seconds)\n"},
      {"v.drum(voice.drums.snare, 0.1, 8000)", "v.drum(voice::drums::snare, 0.1, 8000);",
       "voice.py: drum: 0.1 is not a whole number of samples; give seconds as voice.samples_for(seconds)\n"},
      {"v.rest(22050.0)", "v.rest(22050.0);",
       "voice.py: rest: 22050.0 is a float, not a whole number of samples: write 22050, or give seconds as "
       "voice.samples_for(seconds)\n"},
      {"v.tone(261.63, voice.samples_for(0.5), 8000)", "v.tone(261.63, voice::samples_for(0.5), 8000);", ""},
      {"v.rest(0.5)", "v.rest(0.5f);",
       "voice.py: rest: 0.5 is not a whole number of samples; give seconds as voice.samples_for(seconds)\n"},
      {"v.rest(100)", "v.rest(100);", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.python);
    RunDir dir;
    add_kit(dir);
    dir.write("length.py", "import voice\nv = voice.Voice()\n" + std::string(c.python) + "\nprint(v.samples())\n");
    auto result = dir.run_line("python3 length.py");
    const bool refused = *c.said != '\0';
    EXPECT_EQ(result.status, refused ? 1 : 0);
    EXPECT_EQ(result.errors, c.said);
    if (refused) {
      EXPECT_EQ(result.output, "");
    }
    fs::copy_file(ORVEK_SOURCE_DIR "/generators/voice.h", dir.path_of("voice.h"), fs::copy_options::overwrite_existing);
    dir.write("length.cpp", "#include \"voice.h\"\nint main() {\n  voice::Voice v;\n  " + std::string(c.cpp) + "\n}\n");
    result = dir.run_line("g++ -std=c++20 -fsyntax-only length.cpp");
    EXPECT_EQ(result.status, refused ? 1 : 0);
    if (refused) {
      EXPECT_NE(result.errors.find("a length is a whole number of samples: give seconds as voice::samples_for(seconds)"),
                std::string::npos)
          << result.errors;
    } else {
      EXPECT_EQ(result.errors, "");
    }
  }
}

// A tone draws the plain wave; asked for another, voice.py says in one line
// how an instrument plays it, and that way plays.
TEST(VoiceKitNames, AToneOfAnotherWaveIsAnInstruments) {
  RunDir dir;
  add_kit(dir);
  dir.write("wave.py", "import voice\nv = voice.Voice()\nv.tone(261.63, 5000, 8000, wave=voice.waves.keys)\n");
  auto result = dir.run_line("python3 wave.py");
  EXPECT_EQ(result.status, 1);
  const std::string fix = "v.play(voice.Instrument(voice.Envelope(), wave), frequency, samples, amplitude)";
  EXPECT_EQ(result.errors, "voice.py: tone() draws the plain wave; for another, play an instrument: " + fix + "\n");
  dir.write("wave.py", "import voice\nv = voice.Voice()\nwave = voice.waves.keys\nfrequency, samples, amplitude = "
                       "261.63, 5000, 8000\n" + fix + "\nprint(v.samples())\n");
  result = dir.run_line("python3 wave.py");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "5001\n");
  // A wave's name where the wave is meant, one of the kit's or none.
  const std::pair<const char*, const char*> names[] = {
      {"keys", "voice.py: Instrument: the wave 'keys' is a name; give the wave itself, as voice.waves.keys\n"},
      {"kazoo",
       "voice.py: Instrument: the wave 'kazoo' is a name; give the wave itself, as one of voice.waves, or a list of "
       "voice.Swing\n"},
  };
  for (const auto& [name, said] : names) {
    dir.write("wave.py", "import voice\nvoice.Instrument(voice.Envelope(), '" + std::string(name) + "')\n");
    result = dir.run_line("python3 wave.py");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, said);
  }
}

// errno after voice.h's write of `v` to `path` in a process of its own
// whose files may grow to `file_size_limit` bytes, as on a disk that fills
// up; 0 when the write succeeded.
int write_in_child(const voice::Voice& v, const std::string& path, rlim_t file_size_limit) {
  pid_t child = fork();
  if (child == 0) {
    const rlimit limit{file_size_limit, file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    // As our programs and Python do: the write fails, the process goes on.
    std::signal(SIGXFSZ, SIG_IGN);
    _exit(v.write(path) ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be written: write returns false on both sides, errno
// says why in C++, and the file under the name stays as it was, whether the
// file cannot be made at all or the disk fills up halfway through the voice.
TEST(VoiceKitNames, WriteFailsAsVoiceHFails) {
  struct Case {
    const char* name;
    rlim_t file_size_limit;
    int error;
  };
  const Case cases[] = {
      {"folder.kvl", RLIM_INFINITY, EISDIR},
      {"missing/voice.kvl", RLIM_INFINITY, ENOENT},
      // A second of 440 Hz is 880 pairs, over 9,000 bytes.
      {"full.kvl", 4096, EFBIG},
  };
  RunDir dir;
  add_kit(dir);
  fs::create_directory(dir.path_of("folder.kvl"));
  const std::string earlier = "32768 1\n40000 99\n";
  dir.write("full.kvl", earlier);
  voice::Voice v;
  v.tone(440, 44100, 8000);
  dir.write("fail.py",
            "import sys\nimport voice\nv = voice.Voice()\nv.tone(440, 44100, 8000)\n"
            "print(v.write(sys.argv[1]), voice.write_pairs(sys.argv[1], v.pairs()))\n");
  const auto before = dir.list();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_in_child(v, dir.path_of(c.name), c.file_size_limit), c.error);
    EXPECT_EQ(dir.list(), before);
    // No compiled copy of voice.py beside it, to keep the listing as it was.
    std::string limit = c.file_size_limit == RLIM_INFINITY ? "" : "prlimit --fsize=" + std::to_string(c.file_size_limit) + " ";
    auto result = dir.run_line(limit + "python3 -B fail.py " + c.name);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "False False\n");
    EXPECT_EQ(dir.list(), before);
    EXPECT_EQ(dir.read("full.kvl"), earlier);
    EXPECT_TRUE(fs::is_directory(dir.path_of("folder.kvl")));
  }
  // And with room enough, both write.
  EXPECT_EQ(write_in_child(v, dir.path_of("voice.kvl"), RLIM_INFINITY), 0);
  auto result = dir.run_line("python3 fail.py python.kvl");
  EXPECT_EQ(result.output, "True True\n");
  EXPECT_EQ(first_difference(dir.read("voice.kvl"), dir.read("python.kvl")), "");
}

// Our example generators' voices, with their score ported to Python: the
// pieces of their own, and the chord of the sets that have none.
TEST(VoiceKitScore, ThePortedScoreWritesTheDemoVoices) {
  const char* port = R"(import voice

final_release_seconds = 0.3


def frequency_of(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def write_voice(name, beat_seconds, decay_seconds, amplitude, part):
    beat = voice.samples_for(beat_seconds)
    last_tone = max(i for i, (midi, beats) in enumerate(part) if midi != 0)
    v = voice.Voice()
    for i, (midi, beats) in enumerate(part):
        if midi == 0:
            v.rest(beats * beat)
            continue
        envelope = voice.Envelope(decay=decay_seconds)
        if i == last_tone:
            envelope.release = final_release_seconds
        v.tone(frequency_of(midi), beats * beat, amplitude, envelope)
    assert v.write(name)


chords = [[48, 55, 60, 64, 67, 72, 76, 79, 84],
          [45, 52, 57, 60, 64, 69, 72, 76, 81],
          [41, 48, 53, 57, 60, 65, 69, 72, 77],
          [43, 50, 55, 59, 62, 67, 71, 74, 79],
          [48, 55, 60, 64, 67, 72, 76, 79, 84]]
for k in range(9):
    write_voice("zent%dde10.kvl" % (k + 1), 0.2, 0.5, 2800 - 100 * k,
                [(chords[c][k], 4 if c < 4 else 8) for c in range(5)])
write_voice("zent10de10.kvl", 0.2, 0.5, 3400,
            [(76, 2), (79, 2), (72, 2), (76, 2), (77, 2), (81, 2), (74, 2), (71, 2), (72, 8)])

harp = [[45, 52, 57, 60, 64, 69, 72, 76, 81, 84],
        [41, 48, 53, 57, 60, 65, 69, 72, 77, 81],
        [48, 55, 60, 64, 67, 72, 76, 79, 84, 88],
        [43, 50, 55, 59, 62, 67, 71, 74, 79, 83],
        [45, 52, 57, 60, 64, 69, 72, 76, 81, 84]]
for k in range(10):
    part = []
    for chord in harp:
        if k > 0:
            part.append((0, k))
        part.append((chord[k], 12 - k))
    write_voice("ezent%dde10.kvl" % (k + 1), 0.12, 0.6, 2400, part)

tune = [(midi, 2) for midi in [76, 76, 77, 79, 79, 77, 76, 74, 72, 72, 74, 76]]
write_voice("ezent1de1.kvl", 0.15, 0.4, 16000, tune + [(76, 3), (74, 1), (74, 4)])

# A set with no piece of its own: a chord of C major climbing from C3, the
# voices entering a beat apart and all holding it to beat N + 26.
c_major = [48, 52, 55, 60, 64, 67, 72, 76, 79, 84]
for n, k in [(2, 1), (2, 2), (5, 1), (5, 5), (256, 1), (256, 256)]:
    rest = [(0, k - 1)] if k > 1 else []
    write_voice("zent%dde%d.kvl" % (k, n), 0.12, 0.8, 30000 // n,
                rest + [(c_major[(k - 1) % 10], n + 26 - (k - 1))])
)";
  RunDir dir;
  add_kit(dir);
  dir.write("score.py", port);
  auto result = dir.run_line("python3 score.py");
  ASSERT_EQ(result.status, 0) << result.errors;
  struct DemoVoice {
    std::string prefix;
    int voices;
    int k;
  };
  std::vector<DemoVoice> demo = {{"e", 1, 1}};
  for (int k = 1; k <= 10; ++k) demo.push_back({"", 10, k});
  for (int k = 1; k <= 10; ++k) demo.push_back({"e", 10, k});
  for (auto [voices, k] : {std::pair{2, 1}, {2, 2}, {5, 1}, {5, 5}, {256, 1}, {256, 256}}) {
    demo.push_back({"", voices, k});
  }
  for (const DemoVoice& one : demo) {
    std::string name = one.prefix + "zent" + std::to_string(one.k) + "de" + std::to_string(one.voices) + ".kvl";
    ASSERT_TRUE(voice::write_pairs(dir.path_of("cpp.kvl"), generators::voice_pairs(one.prefix, one.voices, one.k)));
    EXPECT_EQ(first_difference(dir.read("cpp.kvl"), dir.read(name)), "") << name;
  }
}

// The README's Python generator, taken from the README itself, writes what
// its C++ generator writes.
TEST(VoiceKitReadme, ThePythonGeneratorWritesWhatTheCppOneWrites) {
  const std::string program = testing_support::readme_example("<!-- example ezent1de1.py -->");
  ASSERT_TRUE(program.starts_with("#!/usr/bin/env python3\n")) << program;

  RunDir cpp;
  cpp.write("ezent1de1", slurp(ORVEK_BINARY_DIR "/readme-example/ezent1de1"), true);
  auto result = cpp.run("ezent1de1");
  ASSERT_EQ(result.status, 0) << result.errors;
  RunDir python;
  add_kit(python);
  python.write("ezent1de1", program, true);
  result = python.run("ezent1de1");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors + result.output, "");
  std::string expected = cpp.read("ezent1de1.kvl");
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(first_difference(expected, python.read("ezent1de1.kvl")), "");
}

}  // namespace
