#include "tests/support/run_dir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RunDir::RunDir() {
  // The suite's scratch is the build's, which ctest removes after the last
  // test however the tests end; and no file a test or its programs write
  // grows past the bound, so that a runaway fills no disk.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > most_bytes_a_file) limit.rlim_max = most_bytes_a_file;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  fs::create_directories(ORVEK_TEST_SCRATCH);
  std::string pattern = (fs::path(ORVEK_TEST_SCRATCH) / "orvek-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  run_ = root_ + "/run";
  fs::create_directory(run_);
  fs::create_directory(root_ + "/bin");
  std::ofstream opener(root_ + "/bin/xdg-open");
  opener << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << root_ << "/opener.log'\n";
  opener.close();
  fs::permissions(root_ + "/bin/xdg-open", fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
}

RunDir::~RunDir() {
  std::error_code ignored;
  // Undo what a test may have done to make a file unwritable.
  for (auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
    // A directory gets its owner's rights back before the iterator steps into it. Links are passed
    // over, since the change would reach their target, which may lie outside the tree.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

std::string RunDir::path_of(std::string_view name) const { return run_ + "/" + std::string(name); }

void RunDir::add_program(std::string_view name) const {
  fs::copy_file(fs::path(ORVEK_PROGRAM_DIR) / name, path_of(name));
}

void RunDir::add_generator(std::string_view name) const { add_generator(name, name); }

void RunDir::add_generator(std::string_view name, std::string_view as) const {
  fs::copy_file(fs::path(ORVEK_GENERATOR_DIR) / name, path_of(as));
}

void RunDir::add_set_programs(const rules::Set& set) const {
  for (const auto& name : programs_of(set)) fs::copy_file(fs::path(ORVEK_PROGRAM_DIR) / name, path_of(name));
}

std::vector<std::string> programs_of(const rules::Set& set) {
  std::vector<std::string> names{std::string(set.driver().view()), std::string(set.header_builder().view()),
                                 std::string(set.combiner().view())};
  for (int k = 1; k <= set.voice_count; ++k) names.emplace_back(set.curve_builder(k).view());
  return names;
}

void RunDir::write(std::string_view name, std::string_view content, bool executable) const {
  // Truncating an existing file keeps its mode, so rewriting a script with `executable` false
  // leaves it executable.
  std::ofstream out(path_of(name), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (executable) {
    fs::permissions(path_of(name), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  }
}

void RunDir::write_script(std::string_view name, std::string_view body) const {
  write(name, "#!/bin/sh\n" + std::string(body) + "\n", true);
}

std::string RunDir::read(std::string_view name) const { return read_file(path_of(name)); }

bool RunDir::exists(std::string_view name) const {
  // Asks about the name itself, so a link whose target is gone still exists.
  return fs::exists(fs::symlink_status(path_of(name)));
}

std::vector<std::string> RunDir::list() const {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(run_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

RunResult RunDir::run(std::string_view program) const { return run_with("", program); }

RunResult RunDir::run_with_full_disk(std::string_view program) const {
  // The inner parentheses keep the limit off the shell that writes the status file. stderr is sent
  // to the pipe before stdout goes to /dev/null, so only messages pass. A pipeline's status is
  // that of its last command, here cat, so the program's own goes through the file, which is
  // written before the pipe closes.
  return run_line("{ (ulimit -S -f 0; exec ./" + std::string(program) + ") 2>&1 >/dev/null; echo $? > '" + root_ +
                  "/status'; } | cat >&2; exit $(cat '" + root_ + "/status')");
}

RunResult RunDir::run_unprivileged(std::string_view program) const {
  if (geteuid() != 0) return run(program);
  // mkdtemp() makes the root for its owner alone; without this the other user could not reach run/
  // or bin/.
  fs::permissions(root_, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(run_, fs::perms::all);
  // The stand-in opener records that user's calls too.
  std::ofstream(root_ + "/opener.log", std::ios::app).close();
  fs::permissions(root_ + "/opener.log", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::add);
  return run_with("setpriv --reuid=65534 --regid=65534 --clear-groups -- ", program);
}

RunResult RunDir::run_with(std::string_view prefix, std::string_view program) const {
  // The assignment stands before the prefix, so setpriv or setsid gets this PATH and hands it on
  // to the program.
  return run_command("cd '" + run_ + "' && PATH='" + root_ + "/bin':\"$PATH\" " + std::string(prefix) + "./" +
                     std::string(program));
}

RunResult RunDir::run_in_read_only_directory(std::string_view program) const {
  // The mount lives in a namespace of its own and ends with it. The cd comes after the mount,
  // since a directory entered earlier would still be the writable one. The backslash leaves $PATH
  // for the inner shell to expand.
  return run_command("unshare --mount sh -c \"mount --bind -o ro '" + run_ + "' '" + run_ + "' && cd '" + run_ +
                     "' && PATH='" + root_ + "/bin':\\$PATH ./" + std::string(program) + "\"");
}

RunResult RunDir::run_in_own_session(std::string_view program) const {
  // Not a group leader itself, the shell's setsid makes the session without
  // forking, so the run's status comes back unchanged.
  return run_with("setsid ", program);
}

RunResult RunDir::run_command(const std::string& command) const {
  std::string redirected = "(" + command + ") </dev/null >'" + root_ + "/stdout' 2>'" + root_ + "/stderr'";
  int status = std::system(redirected.c_str());
  // Either the shell reports the program's death by signal as an exit status or it dies of the
  // signal itself; both give 128 + 2 = 130 for SIGINT.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, read_file(root_ + "/stderr"), read_file(root_ + "/stdout")};
}

RunResult RunDir::run_line(std::string_view command_line) const {
  return run_command("cd '" + run_ + "' && export PATH='" + root_ + "/bin':\"$PATH\" && " + std::string(command_line));
}

pid_t RunDir::start(std::string_view program) const {
  std::string path = root_ + "/bin:" + std::getenv("PATH");
  std::string command = "./" + std::string(program);
  pid_t child = fork();
  if (child == 0) {
    // The child's pid, which fork() returns to the parent, names the files, so programs started
    // side by side keep their output apart and wait_for() finds it.
    std::string id = std::to_string(getpid());
    int null = ::open("/dev/null", O_RDONLY);
    int output = ::open((root_ + "/stdout." + id).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errors = ::open((root_ + "/stderr." + id).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(run_.c_str()) != 0 || null < 0 || output < 0 || errors < 0) _exit(126);
    dup2(null, 0);
    dup2(output, 1);
    dup2(errors, 2);
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    setenv("PATH", path.c_str(), 1);
    execl(command.c_str(), command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) throw std::runtime_error("fork failed");
  return child;
}

RunResult RunDir::wait_for(pid_t pid) const {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  std::string id = std::to_string(pid);
  RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                   read_file(root_ + "/stderr." + id), read_file(root_ + "/stdout." + id)};
  // Tells a death by signal from a program that itself exits with 128 + n, since both have the
  // same status.
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult RunDir::run_with_stderr(std::string_view program, Stderr stderr_kind) const {
  int ends[2];
  // With the read end closed before the fork, neither process can read, so a write to the pipe
  // raises SIGPIPE or fails with EPIPE.
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  ::close(ends[0]);  // nobody reads
  std::string path = "PATH=" + root_ + "/bin:" + std::getenv("PATH");
  std::string command = "./" + std::string(program);
  std::string out = root_ + "/stdout";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(run_.c_str()) != 0) _exit(126);
    int null = ::open("/dev/null", O_RDONLY);
    int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(output, 1);
    if (stderr_kind == Stderr::closed) {
      ::close(2);
    } else {
      dup2(ends[1], 2);
    }
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    // An ignored signal stays ignored across execve(), so the default is put back: a write to the
    // broken pipe then ends the program, unless it handles SIGPIPE itself.
    signal(SIGPIPE, SIG_DFL);
    char* const argv[] = {command.data(), nullptr};
    char* const envp[] = {path.data(), nullptr};
    execve(command.c_str(), argv, envp);
    _exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, "", read_file(out)};
}

std::vector<std::string> RunDir::opener_calls() const {
  std::vector<std::string> calls;
  // A log not yet written reads as "", which gives no calls.
  std::istringstream log(read_file(root_ + "/opener.log"));
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  return calls;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // Unsigned, so that the byte FF gives the digits 15 and 15; a negative char would shift to a
  // negative index.
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

}  // namespace testing_support
