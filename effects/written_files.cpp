#include "effects/written_files.h"

#include <cerrno>
#include <cstddef>
#include <set>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace effects {
namespace {

// Every way a file's content or its place under a name can change: a write,
// a write through a mapping (told at the close), a new file, a rename onto
// the name, a change of mode, owner or times.
constexpr std::uint32_t changes = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool later_or_same(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

}  // namespace

WrittenFiles::WrittenFiles(std::string_view ending, Way way) : ending_(ending) {
  if (way != Way::watch) return;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && ::inotify_add_watch(fd_, ".", changes | IN_ONLYDIR) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

WrittenFiles::~WrittenFiles() {
  if (fd_ >= 0) ::close(fd_);
}

bool WrittenFiles::ends_right(std::string_view name) const {
  return name.size() > ending_.size() && name.substr(name.size() - ending_.size()) == ending_;
}

WrittenFiles::Times WrittenFiles::times_of_files() const {
  Times times;
  DIR* folder = ::opendir(".");
  if (!folder) return times;
  while (const dirent* entry = ::readdir(folder)) {
    if (!ends_right(entry->d_name)) continue;
    struct stat status;
    if (::lstat(entry->d_name, &status) == 0) times[entry->d_name] = status.st_ctim;
  }
  ::closedir(folder);
  return times;
}

bool WrittenFiles::drain(std::vector<std::string>* names) {
  alignas(inotify_event) char buffer[16384];
  bool whole = true;
  for (;;) {
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return whole;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_Q_OVERFLOW) whole = false;
      if (names && event->len > 0 && ends_right(event->name)) names->emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
}

void WrittenFiles::begin() {
  ::clock_gettime(CLOCK_REALTIME_COARSE, &began_);
  if (fd_ >= 0) {
    drain(nullptr);
  } else {
    before_ = times_of_files();
  }
}

std::vector<std::string> WrittenFiles::since_begin() {
  std::set<std::string> written;
  if (fd_ >= 0) {
    std::vector<std::string> told;
    if (drain(&told)) {
      for (auto& name : told) {
        struct stat status;
        if (::lstat(name.c_str(), &status) == 0) written.insert(std::move(name));
      }
      return {written.begin(), written.end()};
    }
    // Some were lost: every file changed since the step began, by the
    // kernel's own clock of file times.
    for (const auto& [name, changed] : times_of_files()) {
      if (later_or_same(changed, began_)) written.insert(name);
    }
    return {written.begin(), written.end()};
  }
  for (const auto& [name, changed] : times_of_files()) {
    auto earlier = before_.find(name);
    if (earlier == before_.end() || !same_time(earlier->second, changed)) written.insert(name);
  }
  return {written.begin(), written.end()};
}

}  // namespace effects
