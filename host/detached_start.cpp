// Background commands: a middle process made without copying the caller.
//
// The middle is cloned with CLONE_VM | CLONE_VFORK onto a small stack of
// its own: it runs in the caller's memory while the calling thread is
// suspended, starts the commands and exits. The caller then reaps it at
// once, and the commands, its orphans, are adopted by init. Every signal is
// blocked across the clone, so that no handler of the caller can run in the
// middle; the middle resets the caught signals of its own copy of the
// handler table once, so that the commands it starts need not each do so.
// The middle reports on each command through a pipe, never through memory,
// so that the same code works where the clone is carried out as a fork
// (under valgrind and qemu-user).
#include "host/detached_start.h"

#include "host/host.h"
#include "host/launch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

// What the middle process starts: commands with the same mask and standard
// input. It writes one byte per command to `results` (1 started, 0 not), in
// order.
struct MiddleTask {
    const DetachedCommand *commands;
    std::size_t count;
    const sigset_t *mask;
    int stdin_fd;
    int results;
};

int start_and_leave(void *arg) {
    const auto *task = static_cast<const MiddleTask *>(arg);
    reset_caught_signals();
    for (std::size_t i = 0; i < task->count; ++i) {
        const DetachedCommand &command = task->commands[i];
        char started =
            launch_with_handlers_reset({command.file, command.argv, task->mask, task->stdin_fd}) >= 0;
        while (::write(task->results, &started, 1) < 0 && errno == EINTR) {
        }
    }
    _exit(0);
}

constexpr std::size_t kMiddleStackSize = 64 * 1024;

pid_t clone_middle(MiddleTask &task, void *stack_top) {
    // Natively the middle sends no signal at its end, so that neither the
    // caller's SIGCHLD handler nor its wait() can see it; an emulator that
    // carries the clone out as a fork accepts only SIGCHLD.
    pid_t pid = start_in_shared_memory(start_and_leave, stack_top, &task, 0);
    if (pid < 0 && errno == EINVAL)
        pid = start_in_shared_memory(start_and_leave, stack_top, &task, SIGCHLD);
    return pid;
}

pid_t start_middle(MiddleTask &task) {
    void *stack = ::mmap(nullptr, kMiddleStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    pid_t pid = clone_middle(task, static_cast<char *>(stack) + kMiddleStackSize);
    // The calling thread resumes only once the middle has exited.
    ::munmap(stack, kMiddleStackSize);
    return pid;
}

void reap_middle(pid_t pid) {
    while (::waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
    }
}

// Starts the task's commands through one middle process.
void run_middle(MiddleTask &task) {
    pid_t middle;
    {
        const SignalsBlocked blocked;
        middle = start_middle(task);
    }
    if (middle >= 0)
        reap_middle(middle);
}

} // namespace

std::vector<bool> start_detached_all(const std::vector<DetachedCommand> &commands, const sigset_t &mask,
                                     int stdin_fd) {
    std::vector<bool> started(commands.size(), false);
    for (std::size_t first = 0; first < commands.size(); first += kDetachedBatch) {
        std::size_t count = std::min(kDetachedBatch, commands.size() - first);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return started;
        Fd reader(fds[0]), writer(fds[1]);
        MiddleTask task{commands.data() + first, count, &mask, stdin_fd, writer.get()};
        run_middle(task);
        writer = Fd();
        // Everything the middle wrote is in the pipe by now; a byte it could
        // not write counts as a command not started.
        std::vector<char> bytes(count, 0);
        ssize_t n = ::read(reader.get(), bytes.data(), count);
        for (ssize_t i = 0; i < n; ++i)
            started[first + static_cast<std::size_t>(i)] = bytes[static_cast<std::size_t>(i)] == 1;
    }
    return started;
}

} // namespace nasalert::host
