// Waiting for a started command with a deadline on the monotonic clock,
// through a watcher that does the whole wait while the calling thread is
// suspended.
//
// The watcher runs in the caller's memory on the thread-local state of the
// suspended calling thread. It writes only to its own stack and to the
// pipe, reads only its task, which lives in the caller's frame, allocates
// nothing, and makes only async-signal-safe calls that go to the kernel
// directly (raw_*, clock_gettime, kill, the launch of the command): a
// cancellation point of the C library would act there on a cancellation
// meant for the calling thread. Every signal is blocked in it from the
// start (it inherits the calling thread's mask and never changes it), so
// no handler of the caller runs in it.
#include "host/command_wait.h"

#include "host/host.h"
#include "host/report.h"
#include "host/testing.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

#ifndef NASALERT_COMMAND_DEADLINE_SECONDS
#define NASALERT_COMMAND_DEADLINE_SECONDS 30
#endif

// Without a pidfd, or once poll() has failed, how often a wait looks
// whether the command has ended.
constexpr int kFallbackTickMs = 5;

// The watcher's stack: its frames and the start of the command, whose
// child runs on the starting frame (more under AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kWatcherStackSize = 128 * 1024;
#else
constexpr std::size_t kWatcherStackSize = 64 * 1024;
#endif

// The watcher's process name.
constexpr char kWatcherName[] = "nasalert-watch";

constexpr std::int64_t kNsPerMs = 1000000;

std::int64_t monotonic_ns() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 * kNsPerMs + now.tv_nsec;
}

// Milliseconds left until `deadline` (monotonic, in ns), rounded up; 0 once
// it has passed.
int ms_until(std::int64_t deadline) {
    std::int64_t left = deadline - monotonic_ns();
    if (left <= 0)
        return 0;
    std::int64_t ms = (left + kNsPerMs - 1) / kNsPerMs;
    return ms > 3600000 ? 3600000 : static_cast<int>(ms);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

// What the caller gives the watcher, in the caller's frame (where the
// watcher is a fork, in its own copy of it). The watcher only reads it.
struct WatchTask {
    const Launch *launch;
    int result_fd;          // the write end of the result pipe
    int output_fd;          // the command's output to read, or -1
    std::size_t line_limit; // of its first line
    std::int64_t deadline;  // monotonic, in ns
    bool linger_after_kill; // tests: a killed command seems not to end
    int poll_error;         // tests: when not 0, every poll fails with it
};

enum class WaitEnd : int { ended, stopped, given_up };

// What the watcher hands back, in one write: all but the line, then the
// first line's `line_size` bytes.
struct WatchResult {
    int start_error; // why the command could not be started; 0 when it was
    int status;
    WaitEnd end;
    int poll_error; // the errno of the poll() that failed; 0 when none did
    pid_t command;
    std::uint32_t line_size;
    char line[kLongestFirstLine];
};

// A pipe holds at least a page, and a write of up to PIPE_BUF bytes is
// written whole: the watcher's one write never blocks or falls short,
// since the caller reads only once the watcher has ended.
static_assert(sizeof(WatchResult) <= PIPE_BUF, "the result fits one pipe write");

WatchResult not_started(int error) {
    WatchResult result = {};
    result.start_error = error;
    result.status = kNotStarted;
    return result;
}

// The wait, as the watcher carries it out for the command it has started.
class Watch {
  public:
    Watch(const WatchTask &task, WatchResult &result)
        : task_(task), result_(result), output_(task.output_fd), line_done_(task.line_limit == 0) {}
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    void run();

  private:
    bool wait_until(std::int64_t deadline);
    bool wait_once(int left_ms);
    int poll(pollfd *fds, nfds_t count, int timeout_ms);
    bool reaped_now();
    void read_output();
    void take(const char *data, std::size_t size);

    const WatchTask &task_;
    WatchResult &result_;
    int pidfd_ = -1;
    int output_;
    bool poll_failed_ = false;
    bool reaped_ = false;
    bool line_done_;
};

// Waits for the command until its deadline; then kills its group and waits
// at most the kill grace more. Whatever the output still holds is read.
void Watch::run() {
    pidfd_ = open_pidfd(result_.command);
    if (!wait_until(task_.deadline)) {
        result_.end = WaitEnd::stopped;
        ::kill(-result_.command, SIGKILL);
        if (task_.linger_after_kill || !wait_until(monotonic_ns() + kKillGraceMs * kNsPerMs)) {
            result_.end = WaitEnd::given_up;
            result_.status = SIGKILL; // the wait status of a process killed by SIGKILL
        }
    }
    read_output();
    raw_close(pidfd_);
}

// Whether the command ended (and was reaped) by the deadline.
bool Watch::wait_until(std::int64_t deadline) {
    while (true) {
        int left = ms_until(deadline);
        if (wait_once(left)) {
            if (!reaped_)
                raw_wait(result_.command, &result_.status, __WALL);
            return true;
        }
        if (left == 0)
            return false;
    }
}

// Sleeps until the command may have ended, its output has something to
// read, or `left_ms` have passed; whether it has ended. Where there is a
// pidfd it is polled; without, or once poll() has failed, the command is
// looked at every tick. A descriptor below 0 is one poll() passes over.
bool Watch::wait_once(int left_ms) {
    bool by_pidfd = pidfd_ >= 0 && !poll_failed_;
    int timeout = by_pidfd || left_ms < kFallbackTickMs ? left_ms : kFallbackTickMs;
    if (poll_failed_) {
        raw_sleep_ms(timeout);
        read_output();
        return reaped_now();
    }
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {output_, POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) {
        poll_failed_ = true;
        result_.poll_error = errno;
    }
    if (n > 0 && fds[1].revents != 0)
        read_output();
    return by_pidfd ? n > 0 && fds[0].revents != 0 : reaped_now();
}

// poll(), or in development builds the failure a test asked for.
int Watch::poll(pollfd *fds, nfds_t count, int timeout_ms) {
    if (task_.poll_error != 0) {
        errno = task_.poll_error;
        return -1;
    }
    return raw_poll(fds, count, timeout_ms);
}

// Whether the command has ended, reaped now if so. One that cannot be
// waited for any more counts as ended.
bool Watch::reaped_now() {
    pid_t reaped = raw_wait(result_.command, &result_.status, WNOHANG | __WALL);
    reaped_ = reaped == result_.command || (reaped < 0 && errno == ECHILD);
    return reaped_;
}

// Reads what the output holds now, until it would block; at its end (or on
// an error) it is watched no longer.
void Watch::read_output() {
    char buf[512];
    while (output_ >= 0) {
        ssize_t n = raw_read(output_, buf, sizeof buf);
        if (n > 0) {
            take(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || errno != EAGAIN)
            output_ = -1;
        return;
    }
}

void Watch::take(const char *data, std::size_t size) {
    for (std::size_t i = 0; i < size && !line_done_; ++i) {
        result_.line[result_.line_size++] = data[i];
        line_done_ = data[i] == '\n' || result_.line_size >= task_.line_limit;
    }
}

// The watcher: it starts the command, waits for it and writes its result.
// Its copy of the handler table is its own: it sets the caught signals to
// their defaults there, SIGCHLD among them, which the kernel would
// otherwise, were the caller to ignore it, take as leave to reap the
// command itself; the command then keeps them.
int watch(void *arg) {
    const auto &task = *static_cast<const WatchTask *>(arg);
    // Named for what it is, in ps and /proc (the name is this task's own).
    ::syscall(SYS_prctl, PR_SET_NAME, kWatcherName, 0L, 0L, 0L);
    reset_caught_signals();
    WatchResult result = not_started(0);
    result.command = launch_keeping_handlers(*task.launch);
    if (result.command < 0)
        result.start_error = errno > 0 ? errno : ECHILD;
    else
        Watch(task, result).run();
    raw_write(task.result_fd, &result, offsetof(WatchResult, line) + result.line_size);
    return 0;
}

// The watcher's stack, one for each thread that starts waited-for
// commands: mapped at its first, beneath a guard page, and unmapped when
// the thread exits, so that no command maps or unmaps one.
class WatcherStack {
  public:
    WatcherStack() = default;
    WatcherStack(const WatcherStack &) = delete;
    WatcherStack &operator=(const WatcherStack &) = delete;
    ~WatcherStack() {
        if (base_ != nullptr)
            ::munmap(base_, guard_ + kWatcherStackSize);
    }
    // Its top; null, with errno set, when it cannot be mapped.
    char *top() {
        if (base_ == nullptr)
            map();
        return base_ != nullptr ? base_ + guard_ + kWatcherStackSize : nullptr;
    }

  private:
    void map() {
        std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void *base = ::mmap(nullptr, guard + kWatcherStackSize, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED)
            return;
        if (::mprotect(base, guard, PROT_NONE) != 0) {
            int error = errno;
            ::munmap(base, guard + kWatcherStackSize);
            errno = error;
            return;
        }
        base_ = static_cast<char *>(base);
        guard_ = guard;
    }
    char *base_ = nullptr;
    std::size_t guard_ = 0;
};

thread_local WatcherStack watcher_stack;

#ifdef NASALERT_ROOT_OVERRIDE
// What tests ask for: a killed command that seems to linger, a failing poll.
std::atomic<bool> kill_seems_to_fail{false};
std::atomic<int> poll_error{0};
#endif

// The task of a watcher for the command's launch, with what tests asked for.
WatchTask task_for(const Launch &launch, int result_fd, OutputToRead *output, int deadline_ms) {
    WatchTask task = {&launch, result_fd, -1, 0, monotonic_ns() + deadline_ms * kNsPerMs, false, 0};
    if (output != nullptr) {
        task.output_fd = output->fd;
        task.line_limit = output->limit < kLongestFirstLine ? output->limit : kLongestFirstLine;
    }
#ifdef NASALERT_ROOT_OVERRIDE
    task.linger_after_kill = kill_seems_to_fail.load();
    task.poll_error = poll_error.load();
#endif
    return task;
}

// Starts the watcher, with every signal blocked on the calling thread,
// which it suspends until the watcher has ended (where the clone is a fork,
// the thread goes on at once); the command starts with the thread's mask.
// Returns the watcher's pid, or -1 with errno set.
pid_t start_watching(Launch launch, WatchTask &task) {
    char *stack = watcher_stack.top();
    if (stack == nullptr)
        return -1;
    const SignalsBlocked blocked;
    launch.mask = &blocked.caller_mask();
    task.launch = &launch;
    return start_watcher(watch, stack, &task);
}

// Runs the command through a watcher; its result once the watcher has
// ended and been reaped.
WatchResult watch_command(const Launch &launch, OutputToRead *output, int deadline_ms) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return not_started(errno);
    Fd reader(fds[0]), writer(fds[1]);
    WatchTask task = task_for(launch, writer.get(), output, deadline_ms);
    pid_t watcher = start_watching(launch, task);
    if (watcher < 0)
        return not_started(errno);
    raw_wait(watcher, nullptr, __WALL);
    WatchResult result;
    ssize_t n = raw_read(reader.get(), &result, sizeof result);
    const ssize_t header = offsetof(WatchResult, line);
    if (n < header || n != header + static_cast<ssize_t>(result.line_size))
        return not_started(EIO); // the watcher is gone without a word
    return result;
}

void report_outcome(const char *program, const WatchResult &result, int deadline_ms) {
    if (result.start_error != 0) {
        report_not_started(program, result.start_error);
        return;
    }
    if (result.poll_error != 0)
        report("Can not wait for %.512s in poll (%s), looking every %d ms instead \n", program,
               std::strerror(result.poll_error), kFallbackTickMs);
    if (result.end != WaitEnd::ended)
        report("Stopped %.512s: it did not end within %d ms \n", program, deadline_ms);
    if (result.end == WaitEnd::given_up)
        report("Gave up on %.512s (pid %ld): it had not ended %d ms after SIGKILL; it is left to init \n",
               program, static_cast<long>(result.command), kKillGraceMs);
}

} // namespace

int command_deadline_ms() {
#ifdef NASALERT_ROOT_OVERRIDE
    // Development builds: tests shorten the deadline.
    if (const char *ms = secure_getenv("NASALERT_COMMAND_DEADLINE_MS")) {
        long value = std::strtol(ms, nullptr, 10);
        if (value > 0 && value <= 3600000)
            return static_cast<int>(value);
    }
#endif
    return NASALERT_COMMAND_DEADLINE_SECONDS * 1000;
}

int run_watched(const Launch &launch, const char *program, OutputToRead *output) {
    int deadline_ms = command_deadline_ms();
    WatchResult result = watch_command(launch, output, deadline_ms);
    report_outcome(program, result, deadline_ms);
    if (output != nullptr)
        output->line.assign(result.line, result.line_size);
    return result.start_error != 0 ? kNotStarted : result.status;
}

} // namespace nasalert::host

#ifdef NASALERT_ROOT_OVERRIDE
namespace nasalert::testing {
void killed_commands_seem_to_linger(bool linger) {
    nasalert::host::kill_seems_to_fail = linger;
}

void fail_command_polls(int error) {
    nasalert::host::poll_error = error;
}
} // namespace nasalert::testing
#endif
