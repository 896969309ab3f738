// One run at a time in a run directory.
//
// The programs of every set share orvek.wav, its start, tolvar.txt and
// tolvarbase.wav, so two runs in one directory would write each other's
// files. Every program of the pipeline holds the directory while it works:
// a driver for its whole run, which its own steps recognise, and any other
// program run by hand for as long as it runs.
#pragma once

#include <optional>

#include "effects/failure.h"

namespace effects {

// Takes the working directory for this process, until it ends, by a lock on
// the file orvek.lock there; the kernel lets go of it however the process
// ends, SIGKILL included, so no lock is ever left to clear by hand. Returns
// nothing when the directory is this process's, or its parent's (a driver
// that runs this program as a step of its run). Otherwise returns the line
// that names the run in progress, its program and process id, and the caller
// must touch nothing.
//
// Where the lock file cannot be made at all (a read-only file system, a
// directory the user may not write to) nothing can be written either, so no
// run can disturb another: the program goes on, and says what it cannot write.
// A lock file of another user's that this user cannot lock, in a directory
// this user can write, is a refusal: who holds it, or that it cannot be
// known, and what to do; never a run without the lock.
//
// The process that takes the directory afresh first ends whatever an earlier
// run of this directory left running (a driver killed outright leaves its
// steps' background children), and marks its environment, which every
// process it starts inherits, with the directory: nothing of a run that has
// ended writes into the directory while another works. A leftover this user
// may not end is a refusal that names it.
//
// The lock file is there only while a run holds it: let_go_of_run_directory()
// removes it at the end, and so does a signal that stops the process. After
// SIGKILL it stays, unlocked, for the next run to take.
std::optional<Failure> hold_run_directory();

// Removes the lock file of a directory this process holds; nothing when it
// holds none.
void let_go_of_run_directory();

// Takes the run's mark off what this process starts from now on: the
// desktop's player that the opener starts is the user's, and plays on after
// the run, so the next run must not end it.
void unmark_what_follows();

}  // namespace effects
