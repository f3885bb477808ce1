#include "bench/host_commands.h"

#include "bench/bench_root.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace nasalert::bench {

namespace {

// The file the library starts for `program`: a fixed path is taken under
// the bench root, a bare name from the root's /bin or /usr/bin (first on
// PATH). Looked up once, outside any timing.
std::string file_of(const std::string &program) {
    const std::string &root = bench_root().root();
    if (program[0] == '/')
        return root + program;
    for (const char *dir : {"/bin/", "/usr/bin/"}) {
        struct stat st;
        if (::stat((root + dir + program).c_str(), &st) == 0)
            return root + dir + program;
    }
    std::fprintf(stderr, "bench: no file for %s\n", program.c_str());
    std::abort();
}

[[noreturn]] void mismatch(const char *program, std::size_t logged, int wanted) {
    std::fprintf(stderr, "bench: %zu commands %s logged, %d expected\n", logged, program, wanted);
    std::abort();
}

pid_t spawn(const HostCommand &cmd, const posix_spawn_file_actions_t *actions) {
    std::vector<char *> args;
    for (const std::string &a : cmd.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, cmd.file.c_str(), actions, nullptr, args.data(), environ) != 0)
        std::abort();
    return pid;
}

void wait_for(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A command that the caller's wait() must never see, started the least
// way that hides it: its parent is a process that never calls execve. That
// parent is cloned sharing this process's memory and descriptors, while
// the calling thread waits as for vfork; it starts the command with plain
// posix_spawn and the caller's signal mask, drains its output when asked,
// waits for it and exits, its own end sending no signal. It sets SIGCHLD
// to its default in its own copy of the handlers, so that a caller's
// SIG_IGN cannot have the command reaped before it.
struct UnseenStart {
    const char *file;
    char *const *argv;
    const posix_spawn_file_actions_t *actions;
    const posix_spawnattr_t *attributes;
    int drain_fd; // the command's output, read to its end; -1: none
    int close_fd; // the pipe's writing end, closed once the command has it
};

int unseen_parent(void *arg) {
    const auto *start = static_cast<const UnseenStart *>(arg);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, start->file, start->actions, start->attributes, start->argv, environ) != 0)
        _exit(1);
    if (start->close_fd >= 0)
        ::close(start->close_fd);
    char buf[512];
    while (start->drain_fd >= 0 && ::read(start->drain_fd, buf, sizeof buf) > 0) {
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
}

void spawn_unseen(const HostCommand &cmd, bool read_output) {
    std::vector<char *> args;
    for (const std::string &a : cmd.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (read_output) {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    sigset_t all, caller_mask;
    sigfillset(&all);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
    posix_spawnattr_setsigmask(&attributes, &caller_mask);
    UnseenStart start{cmd.file.c_str(), args.data(), &actions, &attributes, fds[0], fds[1]};
    alignas(16) static thread_local char stack[64 * 1024];
    pid_t parent = ::clone(unseen_parent, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_FILES, &start);
    pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    if (parent < 0)
        std::abort();
    while (::waitpid(parent, nullptr, __WALL) < 0 && errno == EINTR) {
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (fds[0] >= 0)
        ::close(fds[0]);
}

void spawn_and_read(const HostCommand &cmd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = spawn(cmd, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[512];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    ::close(fds[0]);
    wait_for(pid);
}

} // namespace

std::vector<HostCommand> logged_as(const std::vector<Required> &required) {
    std::vector<LoggedCommand> logged = bench_root().commands();
    std::vector<HostCommand> out;
    for (const Required &r : required) {
        std::size_t before = out.size();
        for (const LoggedCommand &cmd : logged)
            if (cmd.argv[0] == r.program)
                out.push_back({r.start, file_of(r.program), cmd.argv});
        if (out.size() - before != static_cast<std::size_t>(r.count))
            mismatch(r.program, out.size() - before, r.count);
    }
    if (out.size() != logged.size())
        mismatch("in all", logged.size(), static_cast<int>(out.size()));
    return out;
}

void start_all(const std::vector<HostCommand> &commands, Parent parent) {
    for (const HostCommand &cmd : commands) {
        if (cmd.start == Start::background)
            spawn(cmd, nullptr);
        else if (parent == Parent::unseen)
            spawn_unseen(cmd, cmd.start == Start::read_to_end);
        else if (cmd.start == Start::read_to_end)
            spawn_and_read(cmd);
        else
            wait_for(spawn(cmd, nullptr));
    }
}

namespace {

std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR *tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        std::abort();
    while (const dirent *task = ::readdir(tasks)) {
        std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid; in >> pid;)
            out.push_back(pid);
    }
    ::closedir(tasks);
    return out;
}

bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string::size_type name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

std::string real_path(const char *path) {
    char real[PATH_MAX];
    return std::string(::realpath(path, real) != nullptr ? real : path);
}

std::string executable_of(pid_t pid) {
    char exe[PATH_MAX];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

// A host command, or a shell of the shell replay that has yet to become
// one (a background command's fork before its exec).
bool runs_host_command(pid_t pid) {
    static const std::string standin = real_path(NASALERT_STANDIN_PATH);
    static const std::string shell = real_path("/bin/sh");
    std::string program = executable_of(pid);
    return program == standin || program == shell;
}

// A child that still runs this program is one between its start and its
// exec (a background command's, or the middle process that starts them):
// it will run a host command or end in a moment, and a command it starts
// after the reap would be logged in the next round.
bool about_to_start_a_command(pid_t pid) {
    static const std::string self = executable_of(::getpid());
    return executable_of(pid) == self;
}

} // namespace

// Only children that run a host command, are about to, or have ended are
// waited for: a helper process that a library might keep would never end.
void reap_descendants() {
    while (true) {
        std::vector<pid_t> waiting;
        bool starting = false;
        for (pid_t pid : children()) {
            if (ended(pid) || runs_host_command(pid))
                waiting.push_back(pid);
            else
                starting = starting || about_to_start_a_command(pid);
        }
        if (waiting.empty() && !starting)
            return;
        for (pid_t pid : waiting)
            wait_for(pid);
        if (waiting.empty())
            ::sched_yield();
    }
}

} // namespace nasalert::bench
