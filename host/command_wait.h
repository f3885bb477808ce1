// Inside the host layer: a command the caller waits for, started and
// watched to its end or its deadline by a watcher.
#pragma once

#include "host/launch.h"

#include <cstddef>
#include <string>

namespace nasalert::host {

// A command's standard output, read while it runs: `fd` is the read end
// of its pipe, non-blocking. The first line (at most `limit` bytes, its
// line end included; at most kLongestFirstLine) goes to `line`; whatever
// follows is read and dropped, so that the command never blocks on a full
// pipe or gets SIGPIPE.
struct OutputToRead {
    int fd;
    std::size_t limit;
    std::string &line;
};

// Starts the command in a process group of its own (its mask is set to
// the calling thread's) and waits for it until it ends or its deadline
// passes; then kills its group and waits at most the kill grace
// (kKillGraceMs) more. Returns its wait status: kNotStarted when it could
// not be started, that of a process killed by SIGKILL when it was stopped.
// What had to be done is reported here, once the wait is over: a start
// that failed, a stop, a command given up on, a poll() that failed.
//
// The command's parent is a watcher: a process cloned with CLONE_VM |
// CLONE_VFORK | CLONE_FILES onto a stack of the calling thread's own
// (mapped once per thread), so that nothing of the caller is copied,
// whatever its size. The watcher never calls execve and its end sends no
// signal, so the caller's SIGCHLD handler and its wait() see neither it nor
// the command, whose end, after its execve, signals the watcher; the
// watcher is reaped with __WALL. The watcher does the whole wait while the
// calling thread is suspended in the kernel with every signal blocked: a
// signal meant for that thread is handled once the wait is over. It sleeps
// in poll() on the command's pidfd and its output (without a pidfd, or
// once poll() has failed, it looks every few milliseconds), reaps only the
// command, and hands its result back in one write to a close-on-exec pipe,
// which reaches the caller also where the clone is carried out as a fork
// (under valgrind, qemu-user and ThreadSanitizer). A command that has not
// ended when the grace is over is left behind: with its watcher gone it is
// adopted by init (or the caller's nearest child subreaper), as a
// background command is.
int run_watched(const Launch &launch, const char *program, OutputToRead *output);

} // namespace nasalert::host
