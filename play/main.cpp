// orvek play: MIDI files and voice files played straight to WAV files, in
// one process, by the rules the programs of a run follow.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "effects/failure.h"
#include "effects/process.h"
#include "play/batch.h"
#include "play/piece.h"
#include "rules/names.h"

namespace {

constexpr std::string_view program = "orvek";

constexpr std::string_view usage =
    "usage: orvek play [--set SET] [-o FILE.wav | -o - | -d DIR] [--jobs N] [--with FILE.kvl]... [--verbose] "
    "FILE.mid...";

struct Options {
  std::vector<std::string> midi_files;
  std::vector<std::string> with;
  std::optional<std::string> set;
  std::optional<std::string> out;
  std::optional<std::string> dir;
  int jobs = 0;  // 0: one a processor
  bool verbose = false;
};

// A mistake in the command line: its one line, with status 2.
struct Refusal {
  std::string text;
};

std::string printable(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return shown;
}

std::variant<Options, Refusal> parse(int argc, char** argv) {
  Options options;
  bool files_only = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The value after an option, if there is one.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (files_only || arg == "-" || arg.empty() || arg[0] != '-') {
      options.midi_files.emplace_back(arg);
    } else if (arg == "--") {
      files_only = true;
    } else if (arg == "-o" || arg == "--output") {
      auto out = value();
      if (!out) return Refusal{std::string(arg) + " needs the WAV file to write, or - for the standard output"};
      options.out = *out;
    } else if (arg == "-d" || arg == "--directory") {
      auto dir = value();
      if (!dir) return Refusal{std::string(arg) + " needs the folder to write the WAV files in"};
      options.dir = *dir;
    } else if (arg == "--set") {
      auto set = value();
      if (!set) return Refusal{"--set needs a set, [e]N"};
      if (!rules::set_named(*set)) {
        return Refusal{"no set '" + printable(*set) + "'; choose [e]N, N from 1 to " +
                       std::to_string(rules::most_voices)};
      }
      options.set = *set;
    } else if (arg == "--with") {
      auto with = value();
      if (!with) return Refusal{"--with needs a voice file"};
      options.with.push_back(*with);
    } else if (arg == "--jobs" || arg == "-j") {
      auto jobs = value();
      int count = 0;
      if (!jobs ||
          std::from_chars(jobs->data(), jobs->data() + jobs->size(), count).ptr != jobs->data() + jobs->size() ||
          count < 1) {
        return Refusal{std::string(arg) + " needs how many pieces to play at once, 1 or more"};
      }
      options.jobs = count;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else {
      return Refusal{"play takes no option '" + printable(arg) + "'"};
    }
  }
  return options;
}

// NAME.wav for the file `path`: its name without its folder and its last ending.
std::string wav_name_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name + ".wav";
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat one, other;
  return ::stat(a.c_str(), &one) == 0 && ::stat(b.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

// Why the output of `job` cannot be written, found before any work.
std::optional<std::string> output_refusal(const play::Job& job) {
  if (job.out == play::standard_output) {
    if (::isatty(STDOUT_FILENO)) {
      return "the standard output is a terminal; -o - writes the WAV there for a pipe, as in orvek play " +
             play::shell_word(job.midi.empty() ? job.with.front() : job.midi) + " -o - | aplay";
    }
    return std::nullopt;
  }
  struct stat status;
  const std::string folder = folder_of(job.out);
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return "cannot write " + job.out + ": there is no folder " + folder;
  }
  if (::access(folder.c_str(), W_OK) != 0)
    return "cannot write " + job.out + ": the folder " + folder + " is not writable";
  if (::stat(job.out.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return job.out + " is a folder; -o names the WAV file to write";
    if (!S_ISREG(status.st_mode)) return job.out + " is no regular file; -o names the WAV file to write";
  }
  if (!job.midi.empty() && same_file(job.out, job.midi)) {
    return job.out + " is the MIDI file itself; name another WAV file with -o";
  }
  for (const auto& voice : job.with) {
    if (same_file(job.out, voice)) return job.out + " is the voice file " + voice + "; name another WAV file with -o";
  }
  return std::nullopt;
}

// Whether `name` ends in `ending`, in any case.
bool ends_in(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

// Why the options cannot make sense together, found before any file is looked at.
std::optional<Refusal> options_refusal(const Options& options) {
  if (options.midi_files.empty() && options.with.empty()) return Refusal{std::string(usage)};
  // A WAV file among the MIDI files, one that is none, is where the piece
  // was to go.
  for (const auto& file : options.midi_files) {
    if (ends_in(file, ".wav") && !options.out && play::midi_file_refusal(file)) {
      return Refusal{file + " is no MIDI file; to write the piece there, give it with -o: -o " +
                     play::shell_word(file)};
    }
  }
  // The piece is a WAV file whatever the name says: another ending would
  // only give a player the wrong idea of it.
  if (options.out && *options.out != play::standard_output && !ends_in(*options.out, ".wav")) {
    return Refusal{"-o names the WAV file to write, and " + *options.out +
                   " does not end in .wav; orvek writes WAV files only (a converter such as ffmpeg makes others of "
                   "it)"};
  }
  if (options.out && options.dir) return Refusal{"-o names one WAV file and -d a folder for them; give one of the two"};
  if (options.midi_files.size() > 1 && options.out) {
    return Refusal{"-o names the WAV file of one piece; with " + std::to_string(options.midi_files.size()) +
                   " MIDI files, -d DIR names the folder for their WAV files"};
  }
  if (options.midi_files.size() > 1 && !options.with.empty()) {
    return Refusal{"--with adds voices to one MIDI file; play one at a time with --with"};
  }
  if (options.midi_files.empty() && options.set) {
    return Refusal{"--set chooses the set that plays a MIDI file; voice files alone play as they are"};
  }
  return std::nullopt;
}

// The jobs of the options: one a MIDI file, or one of the voice files alone.
std::vector<play::Job> jobs_of(const Options& options) {
  const std::string folder = options.dir ? *options.dir : "";
  const std::string output_words = options.out   ? " -o " + play::shell_word(*options.out)
                                   : options.dir ? " -d " + play::shell_word(*options.dir)
                                                 : "";
  auto job_for = [&](const std::string& midi) {
    play::Job job;
    job.midi = midi;
    job.with = options.with;
    job.set = options.set;
    const std::string name = wav_name_of(midi.empty() ? options.with.front() : midi);
    job.out = options.out ? *options.out : folder.empty() ? name : folder + "/" + name;
    job.output_words = output_words;
    return job;
  };
  std::vector<play::Job> jobs;
  if (options.midi_files.empty()) jobs.push_back(job_for(""));
  for (const auto& midi : options.midi_files) jobs.push_back(job_for(midi));
  return jobs;
}

// Why the jobs cannot be played, found before anything is written.
std::optional<Refusal> jobs_refusal(const Options& options, const std::vector<play::Job>& jobs) {
  // Two inputs that would share an output: one piece would silently
  // replace the other.
  std::map<std::string, std::string> written_by;
  for (const play::Job& job : jobs) {
    auto [at, fresh] = written_by.emplace(job.out, job.midi);
    if (!fresh) {
      return Refusal{at->second + " and " + job.midi + " would both be written to " + job.out +
                     "; play them one at a time with -o, or into different folders with -d"};
    }
  }
  // The folder for the pieces is made if it is not there yet.
  if (options.dir) {
    std::error_code error;
    if (std::filesystem::exists(*options.dir, error) && !std::filesystem::is_directory(*options.dir, error)) {
      return Refusal{*options.dir + " is no folder; -d names the folder for the WAV files"};
    }
    std::filesystem::create_directories(*options.dir, error);
    if (!std::filesystem::is_directory(*options.dir)) {
      return Refusal{"cannot make the folder " + *options.dir + " for the WAV files: " + error.message()};
    }
  }
  // A single file that is plainly none is a mistake in the command; in a
  // batch it is one piece that fails among the others.
  if (options.midi_files.size() == 1) {
    if (auto refusal = play::midi_file_refusal(options.midi_files[0])) return Refusal{*refusal};
  }
  for (const play::Job& job : jobs) {
    if (auto refusal = output_refusal(job)) return Refusal{*refusal};
  }
  return std::nullopt;
}

std::variant<play::Batch, Refusal> plan(const Options& options) {
  if (auto refusal = options_refusal(options)) return *refusal;
  play::Batch batch;
  batch.jobs = jobs_of(options);
  if (auto refusal = jobs_refusal(options, batch.jobs)) return *refusal;
  batch.verbose = options.verbose;
  batch.at_once = options.jobs > 0 ? options.jobs : play::processors();
  batch.progress = batch.jobs.size() > 1 && ::isatty(STDERR_FILENO);
  return batch;
}

}  // namespace

int main(int argc, char** argv) {
  effects::settle_process(program);
  effects::Report report(program);
  auto parsed = parse(argc - 1, argv + 1);
  if (auto* refusal = std::get_if<Refusal>(&parsed)) {
    report.warn(refusal->text + (refusal->text.starts_with("usage:") ? "" : "; see orvek --help"));
    return 2;
  }
  auto planned = plan(std::get<Options>(parsed));
  if (auto* refusal = std::get_if<Refusal>(&planned)) {
    report.warn(refusal->text);
    return 2;
  }
  try {
    return play::play_batch(std::get<play::Batch>(planned));
  } catch (const std::bad_alloc&) {
    report.fail({"out of memory while playing"});
    return 1;
  }
}
