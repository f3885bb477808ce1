// Running a step of a test in a child process: one that may block for good
// on the old faults (a planted FIFO), one that must change its identity, or
// one that needs a small file system of its own in a user and mount
// namespace. The child reports through its exit code.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nasalert::test {

// What a child's exit code says about its step.
inline constexpr int kChildHung = -1;    // still running at the limit; killed
inline constexpr int kChildSkipped = 77; // the child could not set up its step

// Runs `body` in a child and gives its exit code, or kChildHung when it has
// not ended within `limit` (it is then killed). The wait is for the child's
// end itself (a process descriptor), not a series of sleeps.
inline int run_in_child(const std::function<int()> &body,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    if (pid < 0)
        return kChildHung;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ready = {pidfd, POLLIN, 0};
        int n;
        do
            n = ::poll(&ready, 1, static_cast<int>(limit.count()));
        while (n < 0 && errno == EINTR);
        ::close(pidfd);
        if (n == 0)
            ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return kChildHung;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a child process with its standard output discarded;
// returns the child's pid, for the caller to stop or wait for.
template <typename F> pid_t in_child(F &&body) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        body();
        ::_exit(0);
    }
    return pid;
}

namespace detail {

inline bool write_proc(const char *path, const std::string &text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

} // namespace detail

// In a child: enters a new user and mount namespace (as root within it,
// mapped to the caller's own ids) and mounts a tmpfs of `size` (mount's
// "size=" text) at `dir`. False, with the reason in `why`, where the kernel
// or the machine does not allow it. Needs no root.
inline bool mount_small_tmpfs(const std::string &dir, const std::string &size, std::string &why) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    detail::write_proc("/proc/self/setgroups", "deny");
    if (!detail::write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !detail::write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        why = std::string("writing the id maps: ") + std::strerror(errno);
        return false;
    }
    if (::mount("none", "/", "", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0) {
        why = std::string("mounting a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace nasalert::test
