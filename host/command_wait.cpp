// Waiting for a started command with a deadline on the monotonic clock.
#include "host/command_wait.h"

#include "host/host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

#ifndef NASALERT_COMMAND_DEADLINE_SECONDS
#define NASALERT_COMMAND_DEADLINE_SECONDS 30
#endif

// Without a pidfd, how often a wait looks whether the command has ended.
constexpr int kFallbackTickMs = 5;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

// Milliseconds left until the deadline, rounded up; 0 when it has passed.
int remaining_ms(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 3600000 ? 3600000 : static_cast<int>(ms);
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

StartedCommand::StartedCommand(pid_t pid) : pid_(pid), pidfd_(open_pidfd(pid)) {}

StartedCommand::~StartedCommand() {
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

// Whether the command has ended, leaving it to be reaped.
bool StartedCommand::ended_now() {
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR; // no such child any more: nothing to wait for
    return info.si_pid == pid_;
}

StartedCommand::Wake StartedCommand::wait(int fd, Deadline deadline) {
    while (true) {
        int left = remaining_ms(deadline);
        pollfd fds[2] = {{fd, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        int timeout = pidfd_ >= 0 ? left : (left < kFallbackTickMs ? left : kFallbackTickMs);
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR)
            return ended_now() ? Wake::ended : Wake::deadline;
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return Wake::readable;
        if (n > 0 && fds[1].revents != 0)
            return Wake::ended;
        if (pidfd_ < 0 && ended_now())
            return Wake::ended;
        if (n == 0 && left == 0)
            return Wake::deadline;
    }
}

int StartedCommand::reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            return kNotStarted;
    }
    return status;
}

int StartedCommand::stop() {
    ::kill(-pid_, SIGKILL);
    return reap();
}

} // namespace nasalert::host
