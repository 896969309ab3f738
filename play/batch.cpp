#include "play/batch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "effects/process.h"
#include "effects/write_all.h"
#include "rules/wav_header.h"

namespace play {
namespace {

constexpr std::string_view program = "orvek";

// How long a piece of `samples` plays, as the verbose line says it.
std::string seconds_of(std::int64_t samples) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(samples / rules::sample_rate),
                static_cast<long long>(samples % rules::sample_rate * 10 / rules::sample_rate));
  return text;
}

// Plays one job in this process; its status.
int play_one(const Job& job, bool verbose) {
  effects::Report report(program);
  const std::string& named = job.midi.empty() ? job.with.front() : job.midi;
  effects::say_when_stopped("no piece was made of " + named + ", and " + job.out + " is left as it was");
  Played played = play_piece(job, report);
  if (played.made && verbose && job.out != standard_output) {
    std::string by = played.set_word.empty() ? "" : ": " + job.midi + " by the set " + played.set_word;
    const std::string line = std::string(program) + ": " + job.out + " plays " + seconds_of(played.samples) + by + "\n";
    effects::write_all(STDOUT_FILENO, line.data(), line.size());
  }
  effects::say_when_stopped("");
  return report.status();
}

// The samples of the piece a job left, from its size; 0 when it left none.
std::int64_t samples_in(const std::string& wav) {
  struct stat status;
  if (::stat(wav.c_str(), &status) != 0 || status.st_size < static_cast<off_t>(rules::wav_header_size)) return 0;
  return (status.st_size - static_cast<off_t>(rules::wav_header_size)) / 2;
}

std::int64_t size_of(const std::string& file) {
  struct stat status;
  return ::stat(file.c_str(), &status) == 0 ? status.st_size : 0;
}

// A job playing in a child: its messages come through `from`.
struct Worker {
  pid_t pid;
  int from;
  std::size_t job;
  std::string pending;
};

// The progress line and the messages of the workers, on standard error: a
// message clears the line, and the line comes back after it.
class Terminal {
 public:
  explicit Terminal(bool progress) : progress_(progress) {}

  void say(std::string_view lines) {
    clear();
    effects::write_all(STDERR_FILENO, lines.data(), lines.size());
  }
  void show(std::size_t done, std::size_t jobs, std::int64_t samples, double seconds_left) {
    if (!progress_) return;
    char line[160];
    int size = std::snprintf(line, sizeof line, "\r%.*s: %zu of %zu pieces, %.1f minutes of music", int(program.size()),
                             program.data(), done, jobs, static_cast<double>(samples) / rules::sample_rate / 60);
    if (seconds_left >= 0 && size > 0 && size < int(sizeof line)) {
      size += std::snprintf(line + size, sizeof line - size, ", about %.0f s left", seconds_left);
    }
    shown_ = true;
    effects::write_all(STDERR_FILENO, line, static_cast<std::size_t>(std::min<int>(size, sizeof line - 1)));
  }
  void clear() {
    if (!shown_) return;
    effects::write_all(STDERR_FILENO, "\r\033[K", 4);
    shown_ = false;
  }

 private:
  bool progress_;
  bool shown_ = false;
};

// Starts job `index` in a child that dies with this process, however this
// process ends, so that a play killed outright leaves no process behind.
Worker start_worker(const Batch& batch, std::size_t index) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {-1, -1, index, {}};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(1);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    std::_Exit(play_one(batch.jobs[index], batch.verbose));
  }
  ::close(pipe_ends[1]);
  if (pid < 0) {
    ::close(pipe_ends[0]);
    return {-1, -1, index, {}};
  }
  return {pid, pipe_ends[0], index, {}};
}

// Waits for a worker whose messages have ended; whether its piece was made.
bool reap(Worker& worker) {
  ::close(worker.from);
  int status = 0;
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stops every worker by the signal that stopped this process, and ends it
// by that signal once they are gone, saying what was made.
[[noreturn]] void stop_all(std::vector<Worker>& workers, std::size_t made, std::size_t jobs, Terminal& terminal) {
  for (Worker& worker : workers) ::kill(worker.pid, effects::stop_signal_noted);
  for (Worker& worker : workers) reap(worker);
  terminal.clear();
  effects::say_when_stopped(std::to_string(made) + " of " + std::to_string(jobs) +
                            " pieces were made; the others are left as they were");
  effects::end_by_noted_signal();
}

int play_in_workers(const Batch& batch) {
  Terminal terminal(batch.progress);
  const auto started = std::chrono::steady_clock::now();
  std::int64_t bytes_in_all = 0, bytes_done = 0, samples = 0;
  for (const Job& job : batch.jobs) bytes_in_all += size_of(job.midi);
  std::vector<Worker> workers;
  std::size_t next = 0, done = 0, made = 0;
  int status = 0;
  while (next < batch.jobs.size() || !workers.empty()) {
    while (next < batch.jobs.size() && workers.size() < static_cast<std::size_t>(batch.at_once)) {
      Worker worker = start_worker(batch, next++);
      if (worker.pid < 0) {
        // No process to play it in: played here, after the others.
        status |= play_one(batch.jobs[worker.job], batch.verbose);
        ++done;
        continue;
      }
      workers.push_back(worker);
    }
    if (workers.empty()) continue;
    std::vector<pollfd> fds;
    for (const Worker& worker : workers) fds.push_back({worker.from, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 250);
    if (effects::stop_signal_noted != 0) stop_all(workers, made, batch.jobs.size(), terminal);
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      Worker& worker = workers[i];
      char bytes[4096];
      const ssize_t got = ::read(worker.from, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        worker.pending.append(bytes, static_cast<std::size_t>(got));
        const auto end = worker.pending.rfind('\n');
        if (end != std::string::npos) {
          terminal.say(std::string_view(worker.pending).substr(0, end + 1));
          worker.pending.erase(0, end + 1);
        }
        continue;
      }
      if (!worker.pending.empty()) terminal.say(worker.pending + "\n");
      const Job& job = batch.jobs[worker.job];
      if (reap(worker)) {
        ++made;
        samples += samples_in(job.out);
      } else {
        status = 1;
      }
      ++done;
      bytes_done += size_of(job.midi);
      workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double left = bytes_done > 0 ? elapsed * static_cast<double>(bytes_in_all - bytes_done) / bytes_done : -1;
    terminal.show(done, batch.jobs.size(), samples, left);
  }
  terminal.clear();
  return status;
}

}  // namespace

int processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

int play_batch(const Batch& batch) {
  if (batch.at_once <= 1 || batch.jobs.size() <= 1) {
    int status = 0;
    for (const Job& job : batch.jobs) status |= play_one(job, batch.verbose);
    return status;
  }
  return play_in_workers(batch);
}

}  // namespace play
