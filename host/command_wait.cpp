// Waiting for a started command with a deadline on the monotonic clock.
#include "host/command_wait.h"

#include "host/host.h"
#include "host/report.h"
#include "host/testing.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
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

// Once poll() has failed, how often a wait looks whether the command has
// ended.
constexpr int kFallbackTickMs = 5;

// The watcher's stack: its frames and the start of the command, whose
// child runs on the starting frame (more under AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kWatcherStackSize = 128 * 1024;
#else
constexpr std::size_t kWatcherStackSize = 64 * 1024;
#endif

// Milliseconds left until the deadline, rounded up; 0 when it has passed.
int remaining_ms(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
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

void sleep_ms(int ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr); // a signal only shortens one tick
}

// The watcher's process name.
constexpr char kWatcherName[] = "nasalert-watch";

// What the watcher is given. It reads it only until its first report, while
// the calling thread waits for that report.
struct WatchTask {
    const Launch *launch;
    int report_fd;
};

// The watcher: it writes the command's pid (or minus the errno of its
// failure to start), then, once the command has ended, its wait status.
// It runs alongside the calling thread and shares its thread-local state:
// past its first report it makes only calls that cannot fail (the caller
// keeps the pipe open until the watcher is reaped, and every signal is
// blocked here).
int watch(void *arg) {
    const auto *task = static_cast<const WatchTask *>(arg);
    const int report_fd = task->report_fd;
    // Named for what it is, in ps and /proc (the name is this task's own).
    ::syscall(SYS_prctl, PR_SET_NAME, kWatcherName, 0L, 0L, 0L);
    reset_caught_signals();
    pid_t pid = launch_keeping_handlers(*task->launch);
    int started = pid >= 0 ? pid : -(errno > 0 ? errno : ECHILD);
    raw_write(report_fd, &started, sizeof started);
    if (pid < 0)
        return 0;
    int status = kNotStarted;
    raw_wait(pid, &status, __WALL);
    raw_write(report_fd, &status, sizeof status);
    return 0;
}

// The watchers of commands given up on after SIGKILL, not reaped yet, with
// the stack and the pipe that they still use. A stuck command is rare;
// should more than this many be stuck at once, the next is reported and
// left: its watcher's end sends no signal, so only a wait with __WALL
// would ever see it.
struct GivenUp {
    pid_t watcher = 0;
    void *stack = nullptr;
    int fds[3] = {-1, -1, -1};
};
constexpr std::size_t kGivenUpSlots = 32;
std::mutex given_up_mutex;
GivenUp given_up[kGivenUpSlots];

bool remember_given_up(const GivenUp &entry) {
    const std::lock_guard<std::mutex> hold(given_up_mutex);
    for (GivenUp &slot : given_up)
        if (slot.watcher == 0) {
            slot = entry;
            return true;
        }
    return false;
}

#ifdef NASALERT_ROOT_OVERRIDE
// What tests ask for: a killed command that seems to linger, a failing poll.
std::atomic<bool> kill_seems_to_fail{false};
std::atomic<int> poll_error{0};
#endif

// poll(), or in development builds the failure a test asked for.
int watch_poll(pollfd *fds, nfds_t count, int timeout) {
#ifdef NASALERT_ROOT_OVERRIDE
    if (int error = poll_error.load()) {
        errno = error;
        return -1;
    }
#endif
    return ::poll(fds, count, timeout);
}

// Whether a killed command is to seem not to end within its grace (tests).
bool lingers_after_kill() {
#ifdef NASALERT_ROOT_OVERRIDE
    return kill_seems_to_fail.load();
#else
    return false;
#endif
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

Deadline deadline_from_now() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(command_deadline_ms());
}

void reap_given_up() {
    const std::lock_guard<std::mutex> hold(given_up_mutex);
    for (GivenUp &slot : given_up) {
        if (slot.watcher == 0)
            continue;
        pid_t reaped = raw_wait(slot.watcher, nullptr, WNOHANG | __WALL);
        if (reaped != slot.watcher && !(reaped < 0 && errno == ECHILD))
            continue;
        ::munmap(slot.stack, kWatcherStackSize);
        for (int fd : slot.fds)
            raw_close(fd);
        slot = GivenUp();
    }
}

StartedCommand::StartedCommand(Launch launch, const char *program) : program_(program) {
    // Non-blocking: the watcher's two reports always fit, and the caller
    // reads only what has arrived.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        start_error_ = errno;
        return;
    }
    status_fd_ = fds[0];
    report_fd_ = fds[1];
    void *stack = ::mmap(nullptr, kWatcherStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        start_error_ = errno;
        return;
    }
    stack_ = stack;
    int saved_errno = errno; // the watcher's calls set the errno it shares
    {
        const SignalsBlocked blocked;
        launch.mask = &blocked.caller_mask();
        WatchTask task{&launch, report_fd_};
        watcher_ = start_alongside(watch, static_cast<char *>(stack_) + kWatcherStackSize, &task);
        start_error_ = watcher_ < 0 ? errno : 0;
        if (watcher_ > 0)
            take_first_report();
    }
    errno = saved_errno;
}

// The watcher's first report: the command's pid, or why it could not be
// started. It comes once the command has called execve (the task it reads
// until then lives in this frame).
void StartedCommand::take_first_report() {
    watcher_fd_ = open_pidfd(watcher_);
    pollfd fds[2] = {{status_fd_, POLLIN, 0}, {watcher_fd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    int first = 0;
    if (raw_read(status_fd_, &first, sizeof first) != sizeof first)
        first = -EIO; // the watcher is gone without a word
    if (first > 0)
        command_ = first;
    else
        start_error_ = -first;
}

StartedCommand::~StartedCommand() {
    if (command_ > 0)
        stop();
    else if (watcher_ > 0)
        raw_wait(watcher_, nullptr, __WALL); // it has reported and is ending
    release();
}

void StartedCommand::release() {
    if (stack_ != nullptr)
        ::munmap(stack_, kWatcherStackSize);
    for (int fd : {status_fd_, report_fd_, watcher_fd_})
        raw_close(fd);
    stack_ = nullptr;
    status_fd_ = report_fd_ = watcher_fd_ = -1;
    watcher_ = -1;
}

// Whether the command has ended: its status has arrived (or the watcher
// is gone without one).
bool StartedCommand::ended_now() {
    if (ended_ || status_fd_ < 0)
        return true;
    ssize_t n = raw_read(status_fd_, &status_, sizeof status_);
    if (n == static_cast<ssize_t>(sizeof status_)) {
        ended_ = true;
        return true;
    }
    if (!watcher_gone())
        return false;
    status_ = kNotStarted; // the watcher is gone without a status
    ended_ = true;
    return true;
}

StartedCommand::Wake StartedCommand::wait(int fd, Deadline deadline) {
    while (!poll_failed_) {
        int left = remaining_ms(deadline);
        // The watcher's end, where there is a pidfd (its status is in the
        // pipe by then, and the reap does not block), else its status.
        int end_fd = watcher_fd_ >= 0 ? watcher_fd_ : status_fd_;
        pollfd fds[2] = {{fd, POLLIN, 0}, {end_fd, POLLIN, 0}};
        int n = watch_poll(fds, 2, left);
        if (n < 0 && errno != EINTR) {
            report("Can not wait for %.512s in poll (%s), looking every %d ms instead \n", program_,
                   std::strerror(errno), kFallbackTickMs);
            poll_failed_ = true;
            break;
        }
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return Wake::readable;
        if (n > 0 && fds[1].revents != 0 && ended_now())
            return Wake::ended;
        if (n == 0 && left == 0)
            return Wake::deadline;
    }
    return wait_without_poll(fd, deadline);
}

// The wait once poll() has failed: a look every tick. The descriptor,
// which is non-blocking, counts as readable at each tick, for the caller to
// read what it holds.
StartedCommand::Wake StartedCommand::wait_without_poll(int fd, Deadline deadline) {
    while (true) {
        if (ended_now())
            return Wake::ended;
        int left = remaining_ms(deadline);
        if (left == 0)
            return Wake::deadline;
        sleep_ms(left < kFallbackTickMs ? left : kFallbackTickMs);
        if (fd >= 0)
            return Wake::readable;
    }
}

// Whether the watcher has ended (it cannot be known without a pidfd).
bool StartedCommand::watcher_gone() const {
    pollfd ended = {watcher_fd_, POLLIN, 0};
    return watcher_fd_ >= 0 && ::poll(&ended, 1, 0) == 1;
}

int StartedCommand::reap() {
    if (!ended_now())
        return stop();
    // The watcher ends right after its report.
    if (watcher_ > 0)
        raw_wait(watcher_, nullptr, __WALL);
    release();
    command_ = -1;
    return status_;
}

int StartedCommand::stop() {
    if (!ended_now()) {
        ::kill(-command_, SIGKILL);
        Deadline grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKillGraceMs);
        if (lingers_after_kill() || wait(-1, grace) != Wake::ended) {
            give_up();
            return SIGKILL; // the wait status of a process killed by SIGKILL
        }
    }
    return reap();
}

void StartedCommand::give_up() {
    bool remembered = remember_given_up({watcher_, stack_, {status_fd_, report_fd_, watcher_fd_}});
    report("Gave up on %.512s (pid %ld): it had not ended %d ms after SIGKILL; %s \n", program_,
           static_cast<long>(command_), kKillGraceMs,
           remembered ? "it is reaped once it ends" : "too many such commands to reap it later");
    // The watcher still uses its stack and pipe: without a slot, they are
    // left to it.
    stack_ = nullptr;
    status_fd_ = report_fd_ = watcher_fd_ = -1;
    watcher_ = -1;
    command_ = -1;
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

std::vector<int> commands_given_up() {
    const std::lock_guard<std::mutex> hold(nasalert::host::given_up_mutex);
    std::vector<int> pids;
    for (const nasalert::host::GivenUp &slot : nasalert::host::given_up)
        if (slot.watcher != 0)
            pids.push_back(slot.watcher);
    return pids;
}
} // namespace nasalert::testing
#endif
