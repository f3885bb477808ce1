// Inside the host layer: a command the caller waits for, watched until it
// ends, its output has something to read, or its deadline passes.
#pragma once

#include "host/launch.h"

#include <chrono>
#include <sys/types.h>

namespace nasalert::host {

using Deadline = std::chrono::steady_clock::time_point;

// The deadline of a command started now.
Deadline deadline_from_now();

// A waited-for command, started through a watcher: a small process that
// shares the caller's memory (nothing is copied, whatever the caller's
// size), starts the command as its own child in a process group of its
// own, waits for it and hands its wait status back through a pipe (its
// descriptor table is the caller's own, so it holds none of the caller's
// descriptors open longer than the caller does). The
// watcher never calls execve and its end sends no signal, so the caller's
// SIGCHLD handler and its wait() see neither it nor the command (whose end,
// after its execve, signals its parent, the watcher); the watcher is reaped
// with __WALL. Waits sleep in poll() on the watcher's end (its pidfd; the
// pipe where the kernel has no pidfds) and are EINTR-safe; a
// wait whose poll() fails is reported once and goes on looking every few
// milliseconds instead.
class StartedCommand {
  public:
    // Starts the command (its mask is set to the calling thread's); see
    // started() and start_error().
    StartedCommand(Launch launch, const char *program);
    ~StartedCommand(); // stops a command that was neither reaped nor stopped
    StartedCommand(const StartedCommand &) = delete;
    StartedCommand &operator=(const StartedCommand &) = delete;

    bool started() const { return command_ > 0; }
    // Why the command could not be started.
    int start_error() const { return start_error_; }

    enum class Wake { ended, readable, deadline };
    // Returns when the command has ended, when `fd` (if not -1) is
    // readable or at its end (or may be, once poll() has failed), or at the
    // deadline, whichever comes first.
    Wake wait(int fd, Deadline deadline);

    // The ended command's wait status; the watcher is reaped.
    int reap();
    // Kills the command's process group and reaps it once it has ended,
    // waiting at most the kill grace (kKillGraceMs). A command that has not
    // ended by then is given up on: reported, and its watcher reaped later
    // without blocking (reap_given_up). The status is that of a process
    // killed by SIGKILL either way.
    int stop();

  private:
    void take_first_report();
    bool ended_now();
    bool watcher_gone() const;
    Wake wait_without_poll(int fd, Deadline deadline);
    void give_up();
    void release();
    const char *program_;
    void *stack_ = nullptr; // the watcher's
    pid_t watcher_ = -1;
    pid_t command_ = -1;
    int status_fd_ = -1;  // the pipe's read end: the watcher's reports
    int report_fd_ = -1;  // its write end, which the watcher shares
    int watcher_fd_ = -1; // the watcher's pidfd, where the kernel has them
    int start_error_ = 0;
    int status_ = 0;
    bool ended_ = false;
    bool poll_failed_ = false;
};

// Reaps, without blocking, the watchers of commands given up on earlier
// that have ended since. Each command start calls it first.
void reap_given_up();

} // namespace nasalert::host
