// Starting a program: a child cloned with CLONE_VM | CLONE_VFORK onto a
// stack inside the caller's frame sets itself up and calls execve. The
// calling thread is suspended until then, with every signal blocked, so the
// child runs alone in the caller's memory and no handler of the caller can
// run in it: it resets the caught signals of its own copy of the handler
// table before it takes the caller's mask. It touches nothing but its
// arguments and its stack, calls only async-signal-safe functions, and
// reports a failure through its arguments, which the caller reads once it
// resumes.
#include "host/launch.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace nasalert::host {

namespace {

// The child's stack: its own frame, a few signal calls and execve (more
// under AddressSanitizer, whose frames are larger).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kChildStackSize = 32 * 1024;
#else
constexpr std::size_t kChildStackSize = 8 * 1024;
#endif

struct ChildArgs {
    const Launch *launch;
    bool reset_handlers;
    volatile int error; // set by a child that could not start the program
};

void set_default(int sig) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Puts `fd` in place of `target`; a descriptor that is the target already
// only loses its close-on-exec flag.
bool place(int fd, int target) {
    if (fd < 0)
        return true;
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

[[noreturn]] void fail(ChildArgs &args) {
    args.error = errno != 0 ? errno : ECHILD;
    _exit(127);
}

int child_main(void *arg) {
    auto &args = *static_cast<ChildArgs *>(arg);
    const Launch &launch = *args.launch;
    if (args.reset_handlers)
        reset_caught_signals();
    if (::setpgid(0, 0) != 0 || !place(launch.stdin_fd, STDIN_FILENO) ||
        !place(launch.stdout_fd, STDOUT_FILENO))
        fail(args);
    pthread_sigmask(SIG_SETMASK, launch.mask, nullptr);
    ::execve(launch.file, launch.argv, environ);
    fail(args);
}

pid_t start(const Launch &launch, bool reset_handlers) {
    ChildArgs args{&launch, reset_handlers, 0};
    alignas(16) char stack[kChildStackSize];
    pid_t pid = start_in_shared_memory(child_main, stack + sizeof stack, &args, SIGCHLD);
    if (pid < 0 || args.error == 0)
        return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = args.error;
    return -1;
}

} // namespace

pid_t launch(const Launch &launch) {
    return start(launch, true);
}

pid_t launch_with_handlers_reset(const Launch &launch) {
    return start(launch, false);
}

// The C library's own signals (32 up to the first real-time one) are left
// as they are, since it refuses them and its handlers for them check that
// the signal came from within the process.
void reset_caught_signals() {
    const int first_realtime = SIGRTMIN;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP || (sig >= 32 && sig < first_realtime))
            continue;
        struct sigaction current;
        if (sig != SIGPIPE && sig != SIGCHLD &&
            (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_DFL ||
             current.sa_handler == SIG_IGN))
            continue;
        set_default(sig);
    }
}

pid_t start_in_shared_memory(int (*fn)(void *), void *stack_top, void *arg, int end_signal) {
    int saved_errno = errno; // the child's calls set the errno it shares
#ifdef NASALERT_TSAN
    (void)stack_top;
    (void)end_signal;
    pid_t pid = ::fork();
    if (pid == 0)
        _exit(fn(arg));
#else
    pid_t pid = ::clone(fn, stack_top, CLONE_VM | CLONE_VFORK | end_signal, arg);
#endif
    if (pid >= 0)
        errno = saved_errno;
    return pid;
}

SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before_);
}

SignalsBlocked::~SignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

} // namespace nasalert::host
