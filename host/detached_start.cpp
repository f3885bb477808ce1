// Background commands: a middle process made without copying the caller.
//
// The middle is cloned with CLONE_VM | CLONE_VFORK onto a small stack of
// its own: it runs in the caller's memory while the calling thread is
// suspended, starts the commands and exits. Its end sends no signal, so
// neither the caller's SIGCHLD handler nor its wait() sees it; the caller
// reaps it at once (with __WALL), and the commands, its orphans, are
// adopted by init. Every signal is
// blocked across the clone, so that no handler of the caller can run in the
// middle; the middle resets the caught signals of its own copy of the
// handler table once, so that the commands it starts need not each do so.
// The middle reports on each command through a pipe, never through memory,
// so that the same code works where the clone is carried out as a fork
// (under valgrind and qemu-user): a byte for each, its errno when it could
// not be started.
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

// What the middle process starts: commands with the same mask, environment
// and standard input. It writes one byte per command to `results`, in
// order: 0 when it started, else the errno of its failure.
struct MiddleTask {
    const DetachedCommand *commands;
    std::size_t count;
    const sigset_t *mask;
    char *const *envp;
    int stdin_fd;
    int results;
};

// An errno as the one byte the middle writes for a command.
char result_byte(pid_t started) {
    if (started >= 0)
        return 0;
    return static_cast<char>(errno > 0 && errno < 256 ? errno : EIO);
}

int start_and_leave(void *arg) {
    const auto *task = static_cast<const MiddleTask *>(arg);
    reset_caught_signals();
    for (std::size_t i = 0; i < task->count; ++i) {
        const DetachedCommand &command = task->commands[i];
        char result = result_byte(
            launch_keeping_handlers({command.file, command.argv, task->envp, task->mask, task->stdin_fd}));
        while (::write(task->results, &result, 1) < 0 && errno == EINTR) {
        }
    }
    _exit(0);
}

constexpr std::size_t kMiddleStackSize = 64 * 1024;

pid_t start_middle(MiddleTask &task) {
    void *stack = ::mmap(nullptr, kMiddleStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    pid_t pid = start_unseen(start_and_leave, static_cast<char *>(stack) + kMiddleStackSize, &task);
    int error = errno;
    // The calling thread resumes only once the middle has exited.
    ::munmap(stack, kMiddleStackSize);
    errno = error;
    return pid;
}

void reap_middle(pid_t pid) {
    while (::waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
    }
}

// Starts the task's commands through one middle process; 0, or the errno
// that kept the middle from starting.
int run_middle(MiddleTask &task) {
    pid_t middle;
    int error;
    {
        const SignalsBlocked blocked;
        task.mask = &blocked.caller_mask();
        middle = start_middle(task);
        error = errno;
    }
    if (middle < 0)
        return error;
    reap_middle(middle);
    return 0;
}

// Starts one batch of commands; the result of each, as start_detached_all.
void start_batch(const DetachedCommand *commands, std::size_t count, char *const *envp, int stdin_fd,
                 int *results) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fill(results, results + count, errno);
        return;
    }
    Fd reader(fds[0]), writer(fds[1]);
    MiddleTask task{commands, count, nullptr, envp, stdin_fd, writer.get()};
    if (int error = run_middle(task)) {
        std::fill(results, results + count, error);
        return;
    }
    writer = Fd();
    // Everything the middle wrote is in the pipe by now; a command it wrote
    // nothing for counts as not started.
    std::vector<char> bytes(count, 0);
    ssize_t n = ::read(reader.get(), bytes.data(), count);
    std::size_t read = n > 0 ? static_cast<std::size_t>(n) : 0;
    for (std::size_t i = 0; i < count; ++i)
        results[i] = i < read ? static_cast<unsigned char>(bytes[i]) : EIO;
}

} // namespace

std::vector<int> start_detached_all(const std::vector<DetachedCommand> &commands, char *const *envp,
                                    int stdin_fd) {
    std::vector<int> results(commands.size(), 0);
    for (std::size_t first = 0; first < commands.size(); first += kDetachedBatch) {
        std::size_t count = std::min(kDetachedBatch, commands.size() - first);
        start_batch(commands.data() + first, count, envp, stdin_fd, results.data() + first);
    }
    return results;
}

} // namespace nasalert::host
