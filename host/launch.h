// Inside the host layer: starting one program without a shell and without
// copying the caller.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/types.h>

// ThreadSanitizer's runtime cannot follow a child that shares the caller's
// memory: its builds start children with fork.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NASALERT_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define NASALERT_TSAN 1
#endif

namespace nasalert::host {

// How a program starts: the file, its argument vector and environment, the
// signal mask it starts with, and descriptors put in place of its standard
// input and output (-1: inherited).
struct Launch {
    const char *file;
    char *const *argv;
    char *const *envp;
    const sigset_t *mask;
    int stdin_fd = -1;
    int stdout_fd = -1;
};

// Starts the program in a process group of its own, with SIGPIPE and
// SIGCHLD at their defaults, every other caught signal at its default and
// ignored signals left ignored. The child shares the caller's memory until
// it has called execve (CLONE_VM | CLONE_VFORK) and runs on a small stack
// inside this call's frame: nothing is copied or mapped, whatever the
// caller's size. Once it has called execve its end signals its parent with
// SIGCHLD, as any program's does; a child that failed to start is reaped
// here (start_unseen). The caller must block every signal around the call
// (SignalsBlocked). Returns the pid, or -1 with errno set when the program
// could not be started, also where the clone is carried out as a fork.
pid_t launch(const Launch &launch);

// As launch, but the child leaves the caught signals as they are: for a
// process whose caught signals are at their defaults already (a helper
// process that has called prepare_for_commands).
pid_t launch_keeping_handlers(const Launch &launch);

// What the kernel's account of this process (/proc/self/status) tells a
// helper, read once: the size of its descriptor table (FDSize) and the
// signals it catches (SigCgt, the first 64). What could not be read is
// unknown.
struct ProcessAccount {
    int descriptor_slots = -1;
    bool caught_known = false;
    std::uint64_t caught = 0;
};
ProcessAccount read_process_account();

// Sets to its default every signal that this process catches, SIGPIPE and
// SIGCHLD too; ignored signals stay ignored. The caught ones are those of
// the account rather than asked of each signal in turn; where it does not
// know them, each is asked. For a process that shares no signal handlers
// with another: a helper process, once, before it starts its commands.
void reset_caught_signals(const ProcessAccount &account);

// What a helper process does before it starts commands for a caller in
// secure-execution mode, whose process state is its caller's to choose:
// umask 022, working directory "/", every signal at its default, an empty
// signal mask (`mask` is set to it), and the file size, descriptor and CPU
// limits raised to at least the system's defaults. Elsewhere it only calls
// reset_caught_signals.
void prepare_for_commands(bool secure, sigset_t &mask, const ProcessAccount &account);

// Runs fn(arg) in a child that shares the caller's memory, cloned with
// CLONE_VM | CLONE_VFORK onto `stack_top`; it has a copy of the caller's
// descriptor table and handler table of its own. The child's end sends no
// signal, so that neither the caller's SIGCHLD handler nor its wait() sees
// it; only a wait with __WALL does. (An execve gives a process's end
// SIGCHLD back: only a child that never calls execve stays unseen: a
// helper process, or a program that failed to start.) The calling thread
// resumes once the child has called execve or exited, with its own errno
// as it was. An emulator that carries the clone out as a fork refuses any
// end signal but SIGCHLD (EINVAL): from then on the child ends with
// SIGCHLD. ThreadSanitizer and valgrind builds fork (the one's runtime
// cannot follow a child that shares memory, the other keeps the caller
// suspended across its copy), and their children too end with SIGCHLD.
// Returns the child's pid, or -1 with errno set.
pid_t start_unseen(int (*fn)(void *), void *stack_top, void *arg);

// Gives the processor up once, where this task is under one of the fair
// scheduling policies (the real-time ones place a program by other rules).
// A task that has just gone to sleep here (the suspended caller, a helper
// waiting for its command's execve) may be left on this processor's run
// queue until the scheduler next picks a task on it, and an execve that
// finds the queue so taken moves the new program to another processor
// through the kernel's migration thread; the program then wakes its helper
// across processors. A yield has the scheduler pick first, which takes
// such a task off the queue when it is its turn (not always: it is a
// hint, and the program may still be moved). No scheduling attribute of
// the task changes. A helper calls it before its first command, and each child
// before its execve.
void yield_under_fair_policy();

// Closes every descriptor of this process that is close-on-exec, apart
// from the `count` in `keep` and the standard streams: what a program
// started now would not get. For a helper process, whose descriptor table
// is a copy of its caller's: it then holds nothing open that its commands
// do not get too, whatever the caller closes or executes meanwhile. A
// table of `slots` numbers (the account's) up to 4096 is polled for its
// open descriptors, 256 numbers a call; a larger or unknown one, or one
// that poll() refuses (a descriptor limit below the numbers of a call), is
// listed from /proc/self/fd. Without either, none is closed.
void close_caller_descriptors(const int *keep, std::size_t count, int slots);

// System calls made through syscall(), never through a cancellation point
// of the C library: a helper process runs on the thread-local state of the
// suspended calling thread, where such a point would act on a cancellation
// meant for that thread. syscall() sets that thread's errno, which
// start_unseen restores. read, write and wait4 are retried on EINTR. As
// close, read, write, poll (not retried: it may return -1 with EINTR),
// nanosleep of `ms` milliseconds (a signal may cut it short) and wait4.
int raw_close(int fd);
ssize_t raw_read(int fd, void *data, std::size_t size);
ssize_t raw_write(int fd, const void *data, std::size_t size);
int raw_poll(pollfd *fds, nfds_t count, int timeout_ms);
void raw_sleep_ms(int ms);
pid_t raw_wait(pid_t pid, int *status, int options);

// Every signal that a program may block blocked on the calling thread for
// the object's life, so that no handler of the caller can run in a child
// that shares its memory. (The C library never blocks its two internal
// signals, 32 and 33; its handlers for them act only on a signal sent from
// within the same process, which a child is not.)
class SignalsBlocked {
  public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;
    // The thread's mask before: the one a command starts with.
    const sigset_t &caller_mask() const { return before_; }

  private:
    sigset_t before_;
};

} // namespace nasalert::host
