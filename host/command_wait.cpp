// The helper process: it starts the commands of one call or one batch,
// waits for the waited-for ones in turn with a deadline each on the
// monotonic clock, and starts the background ones, while the calling
// thread is suspended.
//
// The helper runs in the caller's memory on the thread-local state of the
// suspended calling thread. It writes to its own stack, to the suspended
// thread's errno (which start_unseen restores), to the flags of launch.cpp
// and to the result pipe; it reads only its task, which lives in the
// caller's frame, allocates nothing, and makes only async-signal-safe calls
// that go to the kernel through syscall() (raw_*, clock_gettime, kill, a
// yield, the launch of the command): a cancellation point of the C library
// would act there on a cancellation meant for the calling thread. Every
// signal a program may block is blocked in it from the start (it inherits
// the calling thread's mask and never changes it), so no handler of the
// caller runs in it.
#include "host/command_wait.h"

#include "host/command_environment.h"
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

// The helper's stack: its frames and the start of a command, whose child
// runs on the starting frame (more under AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kHelperStackSize = 128 * 1024;
#else
constexpr std::size_t kHelperStackSize = 64 * 1024;
#endif

// The helper's process name while it waits for commands, and while it
// starts the background ones, whose parent it is only until it exits.
constexpr char kWatchingName[] = "nasalert-watch";
constexpr char kStartingName[] = "nasalert-start";

// Names this task for what it does, in ps and /proc (the name is its own).
void name_helper(const char *name) {
    ::syscall(SYS_prctl, PR_SET_NAME, name, 0L, 0L, 0L);
}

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

// What the caller gives the helper, in the caller's frame (where the
// helper is a fork, in its own copy of it). The helper only reads it.
struct HelperTask {
    const WaitedCommand *waited;
    std::size_t count;
    const BackgroundCommands *background;
    const sigset_t *mask;               // the calling thread's, which the commands start with
    bool secure;                        // secure-execution mode
    int result_fd;                      // the write end of the result pipe
    int deadline_ms;                    // of each waited-for command, from its start
    bool linger_after_kill;             // tests: a killed command seems not to end
    int poll_error;                     // tests: when not 0, every poll fails with it
    bool close_pidfd;                   // tests: the pidfd is closed before the wait
    int keep[2 + 3 * kWaitedPerHelper]; // the descriptors the helper uses
    std::size_t kept;
};

enum class WaitEnd : int { ended, stopped, given_up };

// What the helper hands back for a waited-for command, in one write: all
// but the line, then the first line's `line_size` bytes.
struct WatchResult {
    int start_error; // why the command could not be started; 0 when it was
    int status;
    WaitEnd end;
    int poll_error; // the errno of the poll() that failed; 0 when none did
    pid_t command;
    std::uint32_t line_size;
    char line[kLongestFirstLine];
};

// A pipe holds at least a page, and the caller reads only once the helper
// has ended: what the helper writes for all its commands must fit.
constexpr std::size_t kSmallestPipe = 4096;
static_assert(kWaitedPerHelper * sizeof(WatchResult) + kDetachedBatch <= kSmallestPipe,
              "a helper's results fit in the smallest pipe");

WatchResult not_started(int error) {
    WatchResult result = {};
    result.start_error = error;
    result.status = kNotStarted;
    return result;
}

// The wait, as the helper carries it out for a command it has started.
class Watch {
  public:
    Watch(const HelperTask &task, const WaitedCommand &command, WatchResult &result)
        : task_(task), result_(result), output_(command.output != nullptr ? command.output->fd : -1),
          line_limit_(line_limit(command)), line_done_(line_limit_ == 0) {}
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    void run();

  private:
    bool wait_until(std::int64_t deadline);
    bool wait_once(int left_ms);
    void fail_poll(int error);
    int poll(pollfd *fds, nfds_t count, int timeout_ms);
    bool reaped_now();
    void read_output();
    void take(const char *data, std::size_t size);

    static std::size_t line_limit(const WaitedCommand &command) {
        if (command.output == nullptr)
            return 0;
        return command.output->limit < kLongestFirstLine ? command.output->limit : kLongestFirstLine;
    }

    const HelperTask &task_;
    WatchResult &result_;
    int pidfd_ = -1;
    int output_;
    std::size_t line_limit_;
    bool poll_failed_ = false;
    bool reaped_ = false;
    bool line_done_;
};

// Waits for the command until its deadline; then kills its group and waits
// at most the kill grace more. Whatever the output still holds is read.
void Watch::run() {
    pidfd_ = open_pidfd(result_.command);
    if (task_.close_pidfd)
        raw_close(pidfd_); // poll() then reports it invalid
    if (!wait_until(monotonic_ns() + task_.deadline_ms * kNsPerMs)) {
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
// pidfd it is polled; without, or once a poll() has failed, the command is
// looked at every tick. A poll() fails when it returns an error other than
// EINTR or reports the pidfd invalid or in error: that is never taken for
// the command's end. A descriptor below 0 is one poll() passes over.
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
    if (n < 0 && errno != EINTR)
        fail_poll(errno);
    if (n > 0 && (fds[0].revents & (POLLNVAL | POLLERR)) != 0)
        fail_poll((fds[0].revents & POLLNVAL) != 0 ? EBADF : EIO);
    if (n > 0 && fds[1].revents != 0)
        read_output();
    if (poll_failed_ || !by_pidfd)
        return reaped_now();
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
}

void Watch::fail_poll(int error) {
    if (!poll_failed_)
        result_.poll_error = error;
    poll_failed_ = true;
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
        line_done_ = data[i] == '\n' || result_.line_size >= line_limit_;
    }
}

// Starts the waited-for command, waits for it and writes its result.
void run_waited(const HelperTask &task, const WaitedCommand &command) {
    WatchResult result = not_started(0);
    Launch launch = command.launch;
    launch.mask = task.mask;
    result.command = launch_keeping_handlers(launch);
    if (result.command < 0)
        result.start_error = errno > 0 ? errno : ECHILD;
    else
        Watch(task, command, result).run();
    raw_write(task.result_fd, &result, offsetof(WatchResult, line) + result.line_size);
}

// Starts the background commands and writes one byte for each: 0 when it
// started, else the errno of its failure.
void start_background(const HelperTask &task) {
    const BackgroundCommands &background = *task.background;
    if (background.count == 0)
        return;
    name_helper(kStartingName);
    char results[kDetachedBatch];
    for (std::size_t i = 0; i < background.count; ++i) {
        const DetachedCommand &command = background.commands[i];
        pid_t pid = launch_keeping_handlers(
            {command.file, command.argv, background.envp, task.mask, background.stdin_fd});
        results[i] = pid >= 0 ? 0 : static_cast<char>(errno > 0 && errno < 256 ? errno : EIO);
    }
    raw_write(task.result_fd, results, background.count);
}

// The helper. Its descriptor table and its handler table are its own
// copies: it first closes the caller's close-on-exec descriptors there and
// prepares the state its commands get.
int helper_main(void *arg) {
    const auto &task = *static_cast<const HelperTask *>(arg);
    if (task.count > 0)
        name_helper(kWatchingName);
    const ProcessAccount account = read_process_account();
    close_caller_descriptors(task.keep, task.kept, account.descriptor_slots);
    sigset_t mask = *task.mask;
    prepare_for_commands(task.secure, mask, account);
    HelperTask own = task;
    own.mask = &mask;
    yield_under_fair_policy();
    for (std::size_t i = 0; i < task.count; ++i)
        run_waited(own, task.waited[i]);
    start_background(own);
    return 0;
}

void keep(HelperTask &task, int fd) {
    if (fd >= 0)
        task.keep[task.kept++] = fd;
}

#ifdef NASALERT_ROOT_OVERRIDE
// What tests ask for: a killed command that seems to linger, a failing
// poll, a failing read of the results.
std::atomic<bool> kill_seems_to_fail{false};
std::atomic<int> poll_error{0};
std::atomic<int> result_read_error{0};
std::atomic<bool> pidfds_closed{false};
#endif

// The helper's task, with what tests asked for.
HelperTask task_for(const WaitedCommand *waited, std::size_t count, const BackgroundCommands &background,
                    int result_fd) {
    HelperTask task = {};
    task.waited = waited;
    task.count = count;
    task.background = &background;
    task.secure = secure_execution();
    task.result_fd = result_fd;
    task.deadline_ms = command_deadline_ms();
    keep(task, result_fd);
    keep(task, background.stdin_fd);
    for (std::size_t i = 0; i < count; ++i) {
        keep(task, waited[i].launch.stdin_fd);
        keep(task, waited[i].launch.stdout_fd);
        keep(task, waited[i].output != nullptr ? waited[i].output->fd : -1);
    }
#ifdef NASALERT_ROOT_OVERRIDE
    task.linger_after_kill = kill_seems_to_fail.load();
    task.poll_error = poll_error.load();
    task.close_pidfd = pidfds_closed.load();
#endif
    return task;
}

// Starts the helper, with every signal blocked on the calling thread,
// which it suspends until the helper has ended (where the clone is a fork,
// the thread goes on at once); the commands start with the thread's mask.
// Returns the helper's pid, or -1 with errno set.
pid_t start_helper(HelperTask &task, HelperStack &stack) {
    char *top = stack.top();
    if (top == nullptr)
        return -1;
    const SignalsBlocked blocked;
    task.mask = &blocked.caller_mask();
    return start_unseen(helper_main, top, &task);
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

// What the helper wrote, read once it has ended, when all it wrote is in
// the pipe: until the pipe is empty (a child the caller forks meanwhile may
// hold a copy of the write end). The number of bytes, or -1 with errno set.
ssize_t read_results(int fd, char *buffer, std::size_t size) {
#ifdef NASALERT_ROOT_OVERRIDE
    if (int error = result_read_error.load()) {
        errno = error;
        return -1;
    }
#endif
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = raw_read(fd, buffer + got, size - got);
        if (n < 0 && errno == EAGAIN)
            break;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The results of the helper's commands, in the order it wrote them; each
// waited-for one whose result is missing or cannot be read is reported so
// and counts as not started, with nothing read from its output; each
// background one whose byte is missing counts as not started (EIO).
class Results {
  public:
    Results(const char *data, ssize_t size, int error) : data_(data), size_(size), error_(error) {}
    void take(WaitedCommand &command, int deadline_ms) {
        const std::size_t header = offsetof(WatchResult, line);
        WatchResult result;
        if (size_ >= 0 && at_ + header <= static_cast<std::size_t>(size_))
            std::memcpy(&result, data_ + at_, header);
        if (size_ < 0 || at_ + header > static_cast<std::size_t>(size_) ||
            result.line_size > kLongestFirstLine ||
            at_ + header + result.line_size > static_cast<std::size_t>(size_)) {
            int why = size_ < 0 && error_ != 0 ? error_ : EIO;
            report("Can not read the result of %.512s (%s) \n", command.program, std::strerror(why));
            size_ = -1; // what follows cannot be told apart either
            error_ = why;
            command.status = kNotStarted;
            return;
        }
        if (command.output != nullptr)
            command.output->line.assign(data_ + at_ + header, result.line_size);
        at_ += header + result.line_size;
        report_outcome(command.program, result, deadline_ms);
        command.status = result.start_error != 0 ? kNotStarted : result.status;
    }
    void take(const BackgroundCommands &background) {
        for (std::size_t i = 0; i < background.count; ++i) {
            bool there = size_ >= 0 && at_ < static_cast<std::size_t>(size_);
            background.errors[i] = there ? static_cast<unsigned char>(data_[at_++]) : EIO;
        }
    }

  private:
    const char *data_;
    ssize_t size_;
    int error_;
    std::size_t at_ = 0;
};

void fail_all(WaitedCommand *waited, std::size_t count, const BackgroundCommands &background, int error) {
    for (std::size_t i = 0; i < count; ++i) {
        report_not_started(waited[i].program, error);
        waited[i].status = kNotStarted;
    }
    for (std::size_t i = 0; i < background.count; ++i)
        background.errors[i] = error;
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

HelperStack::~HelperStack() {
    if (base_ != nullptr)
        ::munmap(base_, guard_ + kHelperStackSize);
}

char *HelperStack::top() {
    if (base_ != nullptr)
        return base_ + guard_ + kHelperStackSize;
    std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void *base = ::mmap(nullptr, guard + kHelperStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    if (::mprotect(base, guard, PROT_NONE) != 0) {
        int error = errno;
        ::munmap(base, guard + kHelperStackSize);
        errno = error;
        return nullptr;
    }
    base_ = static_cast<char *>(base);
    guard_ = guard;
    return base_ + guard_ + kHelperStackSize;
}

void run_in_helper(WaitedCommand *waited, std::size_t count, const BackgroundCommands &background,
                   HelperStack &stack) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail_all(waited, count, background, errno);
        return;
    }
    Fd reader(fds[0]), writer(fds[1]);
    HelperTask task = task_for(waited, count, background, writer.get());
    pid_t helper = start_helper(task, stack);
    if (helper < 0) {
        fail_all(waited, count, background, errno);
        return;
    }
    raw_wait(helper, nullptr, __WALL);
    // The results are read onto the stack of the helper, which has ended.
    char *data = stack.top() - kHelperStackSize;
    ssize_t n = read_results(reader.get(), data, kSmallestPipe);
    Results results(data, n, n < 0 ? errno : 0);
    for (std::size_t i = 0; i < count; ++i)
        results.take(waited[i], task.deadline_ms);
    results.take(background);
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

void close_command_pidfds(bool close) {
    nasalert::host::pidfds_closed = close;
}

void fail_result_reads(int error) {
    nasalert::host::result_read_error = error;
}
} // namespace nasalert::testing
#endif
