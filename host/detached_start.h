// Inside the host layer: starting a command that the caller never waits
// for, whatever the caller's size.
#pragma once

#include <csignal>
#include <cstddef>
#include <vector>

namespace nasalert::host {

// One command to start: the file to execute and its argument vector.
struct DetachedCommand {
    const char *file;
    char *const *argv;
};

// At most this many background commands go through one helper process,
// so that its report of each always fits in a pipe.
inline constexpr std::size_t kDetachedBatch = 1024;

// Starts every command, in order, through a short-lived helper process
// per batch that shares the caller's memory (nothing is copied, so the
// cost does not grow with the caller) and exits as soon as its commands
// are started: they are adopted by init and never become the caller's
// children. Each starts as launch() would start it, with the calling
// thread's signal mask, `envp` as its environment and `stdin_fd` as its
// standard input. For each command: 0 when it was started, else the errno
// that kept it from starting.
std::vector<int> start_detached_all(const std::vector<DetachedCommand> &commands, char *const *envp,
                                    int stdin_fd);

} // namespace nasalert::host
