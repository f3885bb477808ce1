// Starting a program: a child cloned with CLONE_VM | CLONE_VFORK onto a
// stack inside the caller's frame sets itself up and calls execve.
//
// The child shares the caller's memory, and other threads of the caller go
// on running meanwhile: the vfork semantics suspend only the calling thread.
// What makes this safe is what the child does and does not touch. It
// writes to its own stack, to its arguments, which live in the suspended
// caller's frame and which no other thread reads, to the suspended
// thread's errno (which start_unseen restores) and to two flags of this
// file that record what the clone was seen to do; it calls only
// async-signal-safe functions, so it never takes a lock that another thread
// may hold; and every signal a program may block is blocked on the calling
// thread across the clone, so no handler of the caller runs in the child. The child resets
// the caught signals of its own copy of the handler table before it takes
// the caller's mask, so no handler can run in it afterwards either. It
// reports a failure to start through its arguments and through a
// close-on-exec pipe, which reaches the caller also where the clone is
// carried out as a fork (under valgrind, qemu-user and ThreadSanitizer).
#include "host/launch.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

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
    int report_fd;      // where the child writes its errno when it fails; -1 for none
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
    int error = errno != 0 ? errno : ECHILD;
    args.error = error;
    if (args.report_fd >= 0)
        raw_write(args.report_fd, &error, sizeof error);
    _exit(127);
}

int child_main(void *arg) {
    auto &args = *static_cast<ChildArgs *>(arg);
    const Launch &launch = *args.launch;
    if (args.reset_handlers)
        reset_caught_signals(read_process_account());
    if (::setpgid(0, 0) != 0 || !place(launch.stdin_fd, STDIN_FILENO) ||
        !place(launch.stdout_fd, STDOUT_FILENO))
        fail(args);
    pthread_sigmask(SIG_SETMASK, launch.mask, nullptr);
    yield_under_fair_policy();
    ::execve(launch.file, launch.argv, launch.envp);
    fail(args);
}

// The pipe through which a child reports that it could not start its
// program: its execve closes the write end, so the caller reads nothing
// when the program started. Without a descriptor to spare, or where the
// pipe would take a standard stream's number that the child replaces,
// there is none, and only the report in shared memory is left. It calls
// the kernel through syscall() (raw_*): a start runs in a helper, which runs
// on the thread-local state of the suspended calling thread (command_wait.cpp),
// where a cancellation point of the C library would act on a cancellation
// meant for that thread. Where clones have been seen to share memory, the
// report in shared memory is enough and no pipe is made.
class FailureReport {
  public:
    explicit FailureReport(bool wanted) {
        if (!wanted)
            return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (fds[0] <= STDERR_FILENO || fds[1] <= STDERR_FILENO) {
            raw_close(fds[0]);
            raw_close(fds[1]);
            return;
        }
        reader_ = fds[0];
        writer_ = fds[1];
    }
    ~FailureReport() {
        raw_close(reader_);
        raw_close(writer_);
    }
    FailureReport(const FailureReport &) = delete;
    FailureReport &operator=(const FailureReport &) = delete;
    int write_end() const { return writer_; }
    // Once the child has called execve or exited: its errno, 0 when it
    // started the program.
    int error(int shared_error) {
        if (reader_ < 0)
            return shared_error;
        raw_close(writer_);
        writer_ = -1;
        int error = 0;
        return raw_read(reader_, &error, sizeof error) == static_cast<ssize_t>(sizeof error) ? error
                                                                                             : shared_error;
    }

  private:
    int reader_ = -1, writer_ = -1;
};

// Set once an emulator has refused a clone whose end sends no signal.
std::atomic<bool> end_signal_required{false};

// Set once a clone that shares memory has been carried out as one: not a
// fork of ThreadSanitizer's, valgrind's or an emulator's.
std::atomic<bool> clones_share_memory{false};

pid_t start(const Launch &launch, bool reset_handlers) {
    FailureReport report(!clones_share_memory.load(std::memory_order_relaxed));
    ChildArgs args{&launch, reset_handlers, report.write_end(), 0};
    alignas(16) char stack[kChildStackSize];
    pid_t pid = start_unseen(child_main, stack + sizeof stack, &args);
    if (pid < 0)
        return pid;
    int error = report.error(args.error);
    if (error == 0)
        return pid;
    // The child has exited already (or is about to, where it is a fork).
    raw_wait(pid, nullptr, __WALL);
    errno = error;
    return -1;
}

// The time span of the system calls made directly: two longs, whatever
// width the C library gives time_t.
struct KernelTimespec {
    long seconds;
    long nanoseconds;
};

pid_t clone_child(int (*fn)(void *), void *stack_top, void *arg, int flags) {
#ifdef NASALERT_TSAN
    (void)stack_top;
    (void)flags;
    pid_t pid = ::fork();
    if (pid == 0)
        _exit(fn(arg));
    return pid;
#else
    // valgrind carries a clone that shares memory out as a fork but keeps
    // the caller suspended, and the copy can then wait for ever for a lock
    // that another thread of the caller held: there a plain fork is made.
    if (RUNNING_ON_VALGRIND) {
        pid_t pid = ::fork();
        if (pid == 0)
            _exit(fn(arg));
        return pid;
    }
    pid_t pid = ::clone(fn, stack_top, CLONE_VM | CLONE_VFORK | flags, arg);
    if (pid >= 0 && (flags & CSIGNAL) == 0)
        clones_share_memory.store(true, std::memory_order_relaxed);
    return pid;
#endif
}

} // namespace

int raw_close(int fd) {
    if (fd < 0)
        return 0;
#ifdef NASALERT_TSAN
    // ThreadSanitizer must see a descriptor end, or the next one of that
    // number looks like a race; its builds start children with fork.
    return ::close(fd);
#else
    return static_cast<int>(::syscall(SYS_close, fd));
#endif
}

ssize_t raw_read(int fd, void *data, std::size_t size) {
    long n;
    while ((n = ::syscall(SYS_read, fd, data, size)) < 0 && errno == EINTR) {
    }
    return n;
}

ssize_t raw_write(int fd, const void *data, std::size_t size) {
    long n;
    while ((n = ::syscall(SYS_write, fd, data, size)) < 0 && errno == EINTR) {
    }
    return n;
}

int raw_poll(pollfd *fds, nfds_t count, int timeout_ms) {
#ifdef SYS_poll
    return static_cast<int>(::syscall(SYS_poll, fds, count, timeout_ms));
#else
    KernelTimespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    return static_cast<int>(
        ::syscall(SYS_ppoll, fds, count, timeout_ms < 0 ? nullptr : &timeout, nullptr, 0));
#endif
}

void raw_sleep_ms(int ms) {
    KernelTimespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    ::syscall(SYS_nanosleep, &pause, nullptr); // a signal only shortens it
}

pid_t raw_wait(pid_t pid, int *status, int options) {
    long n;
    while ((n = ::syscall(SYS_wait4, pid, status, options, nullptr)) < 0 && errno == EINTR) {
    }
    return static_cast<pid_t>(n);
}

pid_t launch(const Launch &launch) {
    return start(launch, true);
}

pid_t launch_keeping_handlers(const Launch &launch) {
    return start(launch, false);
}

namespace {

// The C library's own signals (32 up to the first real-time one) are left
// as they are, since it refuses them and its handlers for them check that
// the signal came from within the process.
bool settable(int sig) {
    return sig != SIGKILL && sig != SIGSTOP && (sig < 32 || sig >= SIGRTMIN);
}

// Where a line of /proc/self/status names `field` ("FDSize:"), the text
// after the name and its blanks; else null.
const char *status_value(const char *line, std::size_t size, const char *field) {
    std::size_t n = 0;
    for (; field[n] != '\0'; ++n)
        if (n >= size || line[n] != field[n])
            return nullptr;
    while (n < size && (line[n] == ' ' || line[n] == '\t'))
        ++n;
    return line + n;
}

// Takes the value of one line of /proc/self/status (without its end) that
// the account holds. A value that is not a whole number is not taken.
void take_status_line(const char *line, std::size_t size, ProcessAccount &account) {
    const char *end = line + size;
    if (const char *value = status_value(line, size, "FDSize:")) {
        long slots = 0;
        for (; value < end && *value >= '0' && *value <= '9' && slots < (1L << 30); ++value)
            slots = slots * 10 + (*value - '0');
        if (value == end && slots > 0)
            account.descriptor_slots = slots;
    } else if (const char *hex = status_value(line, size, "SigCgt:")) {
        std::uint64_t caught = 0;
        const char *digit = hex;
        for (; digit < end; ++digit) {
            int d = *digit >= '0' && *digit <= '9'   ? *digit - '0'
                    : *digit >= 'a' && *digit <= 'f' ? *digit - 'a' + 10
                                                     : -1;
            if (d < 0)
                break;
            caught = caught << 4 | static_cast<unsigned>(d); // beyond 64 signals only the first 64 stay
        }
        if (digit == end && digit != hex) {
            account.caught = caught;
            account.caught_known = true;
        }
    }
}

bool is_caught(int sig) {
    struct sigaction current;
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
           current.sa_handler != SIG_IGN;
}

// Raises a resource limit to at least `soft` and `hard`; without the
// privilege to raise the hard limit, the soft one as far as that allows.
void raise_limit(int resource, rlim_t soft, rlim_t hard) {
    struct rlimit now;
    if (::getrlimit(static_cast<__rlimit_resource_t>(resource), &now) != 0 ||
        (now.rlim_cur >= soft && now.rlim_max >= hard))
        return;
    struct rlimit wanted = {now.rlim_cur > soft ? now.rlim_cur : soft,
                            now.rlim_max > hard ? now.rlim_max : hard};
    if (::setrlimit(static_cast<__rlimit_resource_t>(resource), &wanted) == 0)
        return;
    wanted.rlim_max = now.rlim_max;
    if (wanted.rlim_cur > now.rlim_max)
        wanted.rlim_cur = now.rlim_max;
    ::setrlimit(static_cast<__rlimit_resource_t>(resource), &wanted);
}

// The kernel's defaults for a process's descriptors (soft and hard).
constexpr rlim_t kDefaultOpenFiles = 1024;
constexpr rlim_t kDefaultOpenFilesHard = 4096;

bool kept(int fd, const int *keep, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (keep[i] == fd)
            return true;
    return false;
}

// A directory entry as getdents64 returns it.
struct DirectoryEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

int descriptor_number(const char *name) {
    int fd = 0;
    for (; *name >= '0' && *name <= '9'; ++name)
        fd = fd * 10 + (*name - '0');
    return *name == '\0' ? fd : -1;
}

// Closes `fd` when it is close-on-exec and neither kept nor a standard
// stream.
void close_unless_inherited(int fd, const int *keep, std::size_t count) {
    if (fd <= STDERR_FILENO || kept(fd, keep, count))
        return;
    long flags = ::syscall(SYS_fcntl, fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) != 0)
        raw_close(fd);
}

// Descriptor numbers that one poll() looks at, and the largest table that
// is polled: a larger one (left by a caller that once held thousands of
// descriptors) is listed, at a cost that follows its open descriptors.
constexpr int kPolledPerCall = 256;
constexpr int kLargestPolledTable = 4096;

// Every number of a table of `slots` through poll() with no events asked
// and no wait, which reports POLLNVAL for each that is not open (and asks
// each open one's file only what it could report, registering no wait).
// False when a poll() fails (one that looks at more numbers than the
// descriptor limit allows is refused with EINVAL).
bool close_polled(const int *keep, std::size_t count, int slots) {
    pollfd entries[kPolledPerCall];
    for (int base = 0; base < slots; base += kPolledPerCall) {
        int n = slots - base < kPolledPerCall ? slots - base : kPolledPerCall;
        for (int i = 0; i < n; ++i)
            entries[i] = {base + i, 0, 0};
        if (raw_poll(entries, static_cast<nfds_t>(n), 0) < 0)
            return false;
        for (int i = 0; i < n; ++i)
            if ((entries[i].revents & POLLNVAL) == 0)
                close_unless_inherited(entries[i].fd, keep, count);
    }
    return true;
}

// The open descriptors as /proc/self/fd lists them; without it none is
// closed.
void close_listed(const int *keep, std::size_t count) {
    long dir = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    alignas(8) char entries[1024];
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const DirectoryEntry *>(entries + at);
            at += entry->length;
            int fd = descriptor_number(entry->name);
            if (fd != dir)
                close_unless_inherited(fd, keep, count);
        }
    }
    raw_close(static_cast<int>(dir));
}

} // namespace

ProcessAccount read_process_account() {
    ProcessAccount account;
    long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return account;
    // Line by line through a small buffer; a line longer than the buffer
    // (a long list of groups, say) is passed over.
    char text[512];
    std::size_t held = 0;
    bool passing_over = false;
    ssize_t n;
    while ((n = raw_read(static_cast<int>(fd), text + held, sizeof text - held)) > 0) {
        held += static_cast<std::size_t>(n);
        std::size_t line = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (text[i] != '\n')
                continue;
            if (!passing_over)
                take_status_line(text + line, i - line, account);
            passing_over = false;
            line = i + 1;
        }
        if (line == 0 && held == sizeof text) {
            passing_over = true;
            held = 0;
            continue;
        }
        for (std::size_t i = line; i < held; ++i)
            text[i - line] = text[i];
        held -= line;
    }
    raw_close(static_cast<int>(fd));
    return account;
}

void reset_caught_signals(const ProcessAccount &account) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!settable(sig))
            continue;
        bool reset =
            sig == SIGPIPE || sig == SIGCHLD ||
            (account.caught_known && sig <= 64 ? (account.caught >> (sig - 1) & 1) != 0 : is_caught(sig));
        if (reset)
            set_default(sig);
    }
}

void prepare_for_commands(bool secure, sigset_t &mask, const ProcessAccount &account) {
    if (!secure) {
        reset_caught_signals(account);
        return;
    }
    ::syscall(SYS_umask, 022);
    ::syscall(SYS_chdir, "/");
    for (int sig = 1; sig < NSIG; ++sig)
        if (settable(sig))
            set_default(sig);
    sigemptyset(&mask);
    raise_limit(RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY);
    raise_limit(RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY);
    raise_limit(RLIMIT_NOFILE, kDefaultOpenFiles, kDefaultOpenFilesHard);
}

void yield_under_fair_policy() {
    long policy = ::syscall(SYS_sched_getscheduler, 0);
    if (policy < 0)
        return;
    policy &= ~static_cast<long>(SCHED_RESET_ON_FORK);
    if (policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE)
        ::syscall(SYS_sched_yield);
}

void close_caller_descriptors(const int *keep, std::size_t count, int slots) {
    if (slots <= 0 || slots > kLargestPolledTable || !close_polled(keep, count, slots))
        close_listed(keep, count);
}

// An emulator's fork ends with SIGCHLD.
pid_t start_unseen(int (*fn)(void *), void *stack_top, void *arg) {
    int saved_errno = errno; // the child's calls set the errno it shares
    pid_t pid = -1;
    bool unsignalled = !end_signal_required.load(std::memory_order_relaxed);
    if (unsignalled)
        pid = clone_child(fn, stack_top, arg, 0);
    if (unsignalled && pid < 0 && errno == EINVAL) {
        end_signal_required.store(true, std::memory_order_relaxed);
        unsignalled = false;
    }
    if (!unsignalled)
        pid = clone_child(fn, stack_top, arg, SIGCHLD);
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
