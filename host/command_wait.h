// Inside the host layer: the helper process through which the library
// starts its commands, waiting for some of them, each to its end or its
// deadline, and leaving the others in the background.
#pragma once

#include "host/detached_start.h"
#include "host/launch.h"

#include <cstddef>
#include <string>

namespace nasalert::host {

// A stack for helper processes, mapped at its first use beneath a guard
// page and unmapped when the object goes: it lives as long as the call or
// the batch of commands that owns it, never longer.
class HelperStack {
  public:
    HelperStack() = default;
    HelperStack(const HelperStack &) = delete;
    HelperStack &operator=(const HelperStack &) = delete;
    ~HelperStack();
    // Its top; null, with errno set, when it cannot be mapped.
    char *top();

  private:
    char *base_ = nullptr;
    std::size_t guard_ = 0;
};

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

// A command a helper waits for: how it starts (its mask is set to the
// calling thread's), the name reports give it, its output to read (or
// null), and, once the helper has ended, its wait status.
struct WaitedCommand {
    Launch launch;
    const char *program;
    OutputToRead *output = nullptr;
    int status = 0;
};

// The commands a helper starts in the background once the waited-for ones
// have ended, with one environment and standard input; once the helper has
// ended, errors[i] is 0 for each started, else the errno that kept it from
// starting.
struct BackgroundCommands {
    const DetachedCommand *commands = nullptr;
    std::size_t count = 0;
    char *const *envp = nullptr;
    int stdin_fd = -1;
    int *errors = nullptr;
};

// At most this many waited-for commands go through one helper, so that
// its report on all of them, and on kDetachedBatch background commands,
// fits in the smallest pipe.
inline constexpr std::size_t kWaitedPerHelper = 8;

// Runs the waited-for commands in turn, each in a process group of its
// own until it ends or its own deadline passes (then its group is killed
// and it is waited for at most the kill grace, kKillGraceMs, more), and
// then starts the background commands, all through one helper process.
// Each waited-for command's status is its wait status: kNotStarted when it
// could not be started or when its result could not be read; that of a
// process killed by SIGKILL when it was stopped. What had to be done is
// reported here, once the helper has ended: a start that failed, a stop, a
// command given up on, a wait that failed, a result that could not be
// read.
//
// The helper is cloned with CLONE_VM | CLONE_VFORK onto `stack`, so that
// nothing of the caller's memory is copied, whatever its size; it has a
// copy of the caller's descriptor table, from which it closes, before
// anything else, every close-on-exec descriptor but its own: no other
// thread can close what it waits on, and what it holds is what its
// commands get anyway. It never calls execve and its end sends no signal,
// so the caller's SIGCHLD handler and its wait() see neither it nor its
// commands, whose ends signal the helper; it is reaped with __WALL. It
// sets the caught signals of its own copy of the handler table to their
// defaults once (SIGCHLD among them: a caller's SIG_IGN would have the
// kernel reap the commands before the helper), and in secure-execution
// mode resets the process state the commands get (prepare_for_commands).
// The calling thread is suspended in the kernel with every signal blocked
// while the helper runs: a signal meant for that thread is handled once
// it has ended. The helper sleeps in poll() on a command's pidfd and its
// output (without a pidfd, or once poll() has failed, it looks every few
// milliseconds), reaps only its commands, and hands back its results
// through a close-on-exec pipe, which reaches the caller also where the
// clone is carried out as a fork (under valgrind, qemu-user and
// ThreadSanitizer). A command that has not ended when the grace is over is
// left behind: with the helper gone it is adopted by init (or the caller's
// nearest child subreaper), as a background command is.
void run_in_helper(WaitedCommand *waited, std::size_t count, const BackgroundCommands &background,
                   HelperStack &stack);

} // namespace nasalert::host
