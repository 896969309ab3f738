#include "effects/generator_check.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effects/process.h"
#include "rules/names.h"

namespace effects {
namespace {

// The edits that turn `a` into `b`: a letter put in, left out, changed or
// two swapped, a letter of the other case counting as the same letter.
// Kept to two rows and a half, as the names are short.
std::size_t edits_between(std::string_view a, std::string_view b) {
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

// The name in the working directory closest to `name`, a program that is not
// there, when one is a likely slip for it: at most two edits away (a
// letter's case, a swap, a zero, a space), and itself no name of orvek's
// (the set's other programs are not slips) nor a file of a run.
std::optional<std::string> likely_slip_for(const std::string& name) {
  DIR* folder = ::opendir(".");
  if (!folder) return std::nullopt;
  std::optional<std::string> best;
  std::size_t best_edits = 3;
  while (const dirent* entry = ::readdir(folder)) {
    std::string other = entry->d_name;
    if (other == name || other == "." || other == "..") continue;
    if (rules::is_program_name(other) || rules::is_file_of_a_run(other)) continue;
    // The program saved under its name and an ending of its own.
    if (other.size() > name.size() + 1 && other.compare(0, name.size() + 1, name + ".") == 0) {
      best = other;
      best_edits = 0;
      break;
    }
    std::size_t edits = edits_between(name, other);
    if (edits < best_edits || (edits == best_edits && best && other < *best)) {
      best = other;
      best_edits = edits;
    }
  }
  ::closedir(folder);
  return best;
}

// A name as a shell command gives it, quoted where it holds what the shell
// would split or read.
std::string shell_word(const std::string& name) {
  constexpr std::string_view plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+";
  if (name.find_first_not_of(plain) == std::string::npos) return name;
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Why there is no program `name`, and what is there in its place.
std::string why_missing(const std::string& name) {
  struct stat status;
  // A generator saved under the name of its language is the usual slip.
  for (std::string_view extension : {".py", ".sh", ".pl", ".rb", ".js", ".cpp", ".c"}) {
    std::string other = name + std::string(extension);
    if (::lstat(other.c_str(), &status) == 0) {
      std::string fix = extension == ".cpp" || extension == ".c"
                            ? "build it as " + name
                            : "rename it: mv " + other + " " + name + "; chmod +x " + name;
      return "there is no " + name + ", only " + other + "; a program is named after its voice: " + fix;
    }
  }
  if (auto slip = likely_slip_for(name)) {
    return "there is no " + name + "; did you mean " + shell_word(*slip) + "? rename it: mv " + shell_word(*slip) +
           " " + name + (::access(slip->c_str(), X_OK) == 0 ? "" : "; chmod +x " + name);
  }
  return "there is no " + name + " in this directory";
}

// Why the "#!" line of the program `name` cannot start it, if it has one.
std::optional<std::string> why_interpreter_fails(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // the shell will say why
  char head[256];
  ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  std::string_view line(head + 2, static_cast<std::size_t>(got - 2));
  line = line.substr(0, line.find('\n'));
  std::string shown = "#!" + std::string(line.substr(0, line.find('\r')));
  if (line.find('\r') != std::string_view::npos) {
    return name + " has Windows line ends (its first line is " + shown + " and a carriage return): sed -i 's/\\r$//' " +
           name;
  }
  auto next_word = [&line]() {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::string_view{};
    line.remove_prefix(start);
    std::string_view word = line.substr(0, line.find_first_of(" \t"));
    line.remove_prefix(word.size());
    return word;
  };
  std::string interpreter(next_word());
  if (interpreter.empty()) return name + " starts with " + shown + ", which names no interpreter";
  if (::access(interpreter.c_str(), X_OK) != 0) {
    return name + " starts with " + shown + ", and there is no " + interpreter + " on this machine";
  }
  if (interpreter.size() >= 4 && interpreter.compare(interpreter.size() - 4, 4, "/env") == 0) {
    std::string_view word = next_word();
    while (!word.empty() && word[0] == '-') word = next_word();
    std::string command(word);
    if (!command.empty() && command.find('=') == std::string::npos && !on_search_path(command.c_str())) {
      return name + " starts with " + shown + ", and no " + command + " is installed";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> why_not_startable(std::string_view program) {
  const std::string name(program);
  struct stat status;
  if (::stat(name.c_str(), &status) != 0) {
    // A link whose file is gone is there, and says where it leads.
    char target[4096];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length >= 0) {
      return name + " is a link to " + std::string(target, static_cast<std::size_t>(length)) +
             ", which is not there: point it at the generator (ln -sf FILE " + name + ") or put one in its place";
    }
    return why_missing(name);
  }
  if (!S_ISREG(status.st_mode)) return name + " is not a program: it is not a regular file";
  if (::access(name.c_str(), X_OK) != 0) return name + " lacks its run bit: chmod +x " + name;
  return why_interpreter_fails(name);
}

}  // namespace effects
