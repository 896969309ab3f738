// A program's own process, the programs it starts through the shell, and the
// signals that stop a run.
#pragma once

#include <csignal>
#include <optional>
#include <string_view>

#include "effects/failure.h"

namespace effects {

// Readies the process for whatever surroundings it was started in; call it
// first in main, before any file is opened. `program` names the process in
// the line it prints when a signal stops it.
// - Descriptors 0, 1 and 2 are opened on /dev/null where they are closed, so
//   that no file opened later takes their place and receives messages.
// - A write to a closed pipe fails with EPIPE instead of ending the process,
//   so a message nobody reads is dropped and the work goes on; a write
//   beyond the file size limit fails with EFBIG in the same way.
// - SIGINT, SIGQUIT, SIGTERM and SIGHUP still end the process by the same
//   signal, but first the temporary files it holds are removed. A signal
//   that was ignored when the process started stays ignored.
//   The signal handler only notes the signal; the ending is done by
//   stop_if_signalled(), in ordinary code, and by run_command() while a step
//   runs. A signal noted when the program ends ends it all the same.
void settle_process(std::string_view program);

// The first stop signal that came while no step ran, else 0. Written by the
// signal handler only.
extern volatile std::sig_atomic_t stop_signal_noted;
[[noreturn]] void end_by_noted_signal();

// Ends the process as settle_process() says when a stop signal has come:
// says who stopped it (for a SIGTERM or SIGHUP from outside the run), removes
// the temporary files held and ends by the signal. Costs one load when none
// has come, so that the loops of the work call it often enough to stop
// promptly: every block a Reader reads or a Writer writes, a Writer's
// publish() and the start of every step look.
inline void stop_if_signalled() {
  if (stop_signal_noted != 0) [[unlikely]]
    end_by_noted_signal();
}

// What the process says when a stop signal ends it, whoever sent it:
// "{program}: stopped by SIGINT; {words}", for a program the user runs
// itself; "" says nothing but what settle_process() says.
void say_when_stopped(std::string words);

// What a program says after "{program}: stopped by SIGINT; " when Ctrl-C (or
// Ctrl-\) stops it and it has no words of say_when_stopped(): `words` is
// called then, in ordinary code, so that it tells what is on disk at that
// moment.
void say_when_interrupted(std::string (*words)());

// Registers `path` (a file's temporary name) to be removed when a signal ends
// the process; forget_temporary() takes it back. Any number may be held at
// once; the path must stay valid while it is held.
void hold_temporary(const char* path);
void forget_temporary(const char* path);

// What becomes of the processes a command leaves running when it ends.
enum class Leftovers {
  keep,  // they go on (the desktop's player, started by the opener)
  end,   // they are killed and waited for: nothing of a step outlives it
};

// Runs `command` as `/bin/sh -c 'exec command'` and waits for it. Returns a
// failure when it could not be started, ended with a non-zero status (any
// status: 130 is a status, not a signal) or was killed by a signal.
//
// The child starts with the default signal dispositions and its standard
// input on /dev/null, and dies with this process if this process is killed
// outright. With Leftovers::end this process takes in the command's orphans
// (it becomes their subreaper), and once the command has ended, kills and
// waits for whatever of it is still running, however deep it forked.
//
// A stop signal noted before it starts ends this process instead.
// While the command runs:
// - SIGTERM or SIGHUP to this process is passed on to the command; once it
//   has ended, this process ends by that signal and does not return.
// - When this process receives SIGINT or SIGQUIT (Ctrl-C, Ctrl-\), or the
//   command dies by one, the user wants the whole run to stop: this process
//   ends by the same signal once the command has ended, leaving what is on
//   disk for inspection.
// `exit_status`, when given, receives the command's exit status, or -1 when
// it did not exit by itself.
std::optional<Failure> run_command(const char* command, int* exit_status = nullptr,
                                   Leftovers leftovers = Leftovers::keep);

// Whether the shell would find `program` on the search path: an executable
// file of that name in one of PATH's folders.
bool on_search_path(const char* program);

}  // namespace effects
