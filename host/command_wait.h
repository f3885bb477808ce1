// Inside the host layer: watching a started command until it ends, its
// output has something to read, or its deadline passes.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace nasalert::host {

using Deadline = std::chrono::steady_clock::time_point;

// The deadline of a command started now.
Deadline deadline_from_now();

// A started command that leads a process group of its own. Waits are
// EINTR-safe and sleep in poll(); with a kernel that has no pidfd they
// wake every few milliseconds to look whether the command has ended.
class StartedCommand {
  public:
    explicit StartedCommand(pid_t pid);
    ~StartedCommand();
    StartedCommand(const StartedCommand &) = delete;
    StartedCommand &operator=(const StartedCommand &) = delete;

    enum class Wake { ended, readable, deadline };
    // Returns when the command has ended, when `fd` (if not -1) is
    // readable or at its end, or at the deadline, whichever comes first.
    Wake wait(int fd, Deadline deadline);

    // Reaps the ended command; its wait status.
    int reap();
    // Kills the command's process group, reaps the command; its status.
    int stop();

  private:
    bool ended_now();
    pid_t pid_;
    int pidfd_ = -1;
};

} // namespace nasalert::host
