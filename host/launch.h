// Inside the host layer: starting one program without a shell and without
// copying the caller.
#pragma once

#include <csignal>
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

// How a program starts: the file and argument vector (with the caller's
// environment), the signal mask it starts with, and descriptors put in
// place of its standard input and output (-1: inherited).
struct Launch {
    const char *file;
    char *const *argv;
    const sigset_t *mask;
    int stdin_fd = -1;
    int stdout_fd = -1;
};

// Starts the program in a process group of its own, with SIGPIPE and
// SIGCHLD at their defaults, every other caught signal at its default and
// ignored signals left ignored. The child shares the caller's memory until
// it has called execve (CLONE_VM | CLONE_VFORK) and runs on a small stack
// inside this call's frame: nothing is copied or mapped, whatever the
// caller's size. The caller must block every signal around the call
// (SignalsBlocked). Returns the pid, or -1 with errno set when the program
// could not be started. Where the clone is carried out as a fork (under
// valgrind and qemu-user) a failed execve is seen only as the child's exit
// status 127.
pid_t launch(const Launch &launch);

// As launch, for a process whose caught signals are at their defaults
// already (a middle process that has called reset_caught_signals): the
// child skips that step.
pid_t launch_with_handlers_reset(const Launch &launch);

// Sets every caught signal of this process to its default, SIGPIPE and
// SIGCHLD too; ignored signals stay ignored. For a process that shares no
// signal handlers with another.
void reset_caught_signals();

// Runs fn(arg) in a child that shares the caller's memory: cloned with
// CLONE_VM | CLONE_VFORK onto `stack_top`, `end_signal` the signal its end
// sends (0 for none). The calling thread resumes once the child has called
// execve or exited, with its own errno as it was. ThreadSanitizer builds
// fork instead: their runtime cannot follow a child that shares memory.
// Returns the child's pid, or -1 with errno set.
pid_t start_in_shared_memory(int (*fn)(void *), void *stack_top, void *arg, int end_signal);

// Every signal blocked on the calling thread for the object's life, so that
// no handler of the caller can run in a child that shares its memory.
class SignalsBlocked {
  public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

  private:
    sigset_t before_;
};

} // namespace nasalert::host
