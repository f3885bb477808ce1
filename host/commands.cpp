// Host commands, started from argument vectors: no shell parses any text.
#include "host/host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace nasalert::host {

namespace {

bool is_executable_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute: a fixed absolute path under the host root, or a bare
// name searched through the caller's PATH. Empty when there is none.
std::string locate(const std::string &program) {
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return program[0] == '/' ? resolve(program) : program;
    const char *path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    while (true) {
        std::string_view::size_type colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        candidate += '/';
        candidate += program;
        if (is_executable_file(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

std::vector<char *> c_argv(const Argv &argv) {
    std::vector<char *> out;
    out.reserve(argv.size() + 1);
    for (const std::string &word : argv)
        out.push_back(const_cast<char *>(word.c_str()));
    out.push_back(nullptr);
    return out;
}

// While a command runs: SIGCHLD is blocked, so that a handler of the caller
// cannot reap our child first, and an ignored SIGCHLD is set to default, so
// that the child's status is kept for us. Both are restored afterwards.
class ChildSignalGuard {
  public:
    ChildSignalGuard() {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, &saved_mask_);
        struct sigaction current;
        if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(SIGCHLD, &dfl, &saved_action_);
            restore_action_ = true;
        }
    }
    ~ChildSignalGuard() {
        if (restore_action_)
            sigaction(SIGCHLD, &saved_action_, nullptr);
        sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    const sigset_t &caller_mask() const { return saved_mask_; }

  private:
    sigset_t saved_mask_;
    struct sigaction saved_action_ = {};
    bool restore_action_ = false;
};

// Spawn attributes: the child starts with the caller's own signal mask and
// default handling of SIGPIPE and SIGCHLD.
class SpawnAttributes {
  public:
    SpawnAttributes(const sigset_t &mask, bool new_session) {
        posix_spawnattr_init(&attr_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGCHLD);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
        if (new_session)
            flags |= POSIX_SPAWN_SETSID;
#else
        (void)new_session;
#endif
        posix_spawnattr_setflags(&attr_, flags);
        posix_spawnattr_setsigmask(&attr_, &mask);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
    }
    ~SpawnAttributes() {
        posix_spawnattr_destroy(&attr_);
    }
    const posix_spawnattr_t *get() const {
        return &attr_;
    }

  private:
    posix_spawnattr_t attr_;
};

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return kNotStarted;
    }
    return status;
}

// Starts the program; returns its pid or -1.
pid_t spawn(const std::string &file, const Argv &argv, const posix_spawn_file_actions_t *actions,
            const SpawnAttributes &attr) {
    std::vector<char *> args = c_argv(argv);
    pid_t pid = -1;
    if (posix_spawn(&pid, file.c_str(), actions, attr.get(), args.data(), environ) != 0)
        return -1;
    return pid;
}

} // namespace

int run(const Argv &argv) {
    std::string file = locate(argv.empty() ? std::string() : argv[0]);
    if (file.empty())
        return kNotStarted;
    std::fflush(stdout);
    ChildSignalGuard guard;
    SpawnAttributes attr(guard.caller_mask(), false);
    pid_t pid = spawn(file, argv, nullptr, attr);
    return pid < 0 ? kNotStarted : wait_for(pid);
}

namespace {

// Reads the first line (at most `limit` bytes, its line end included), then
// drains the pipe to its end.
void read_first_line(int fd, std::string &line, std::size_t limit) {
    char buf[512];
    bool done = false;
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n && !done; ++i) {
            line.push_back(buf[i]);
            done = buf[i] == '\n' || line.size() >= limit;
        }
    }
}

} // namespace

int run_first_line(const Argv &argv, std::string &line, std::size_t limit) {
    line.clear();
    std::string file = locate(argv.empty() ? std::string() : argv[0]);
    if (file.empty())
        return kNotStarted;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return kNotStarted;
    Fd reader(fds[0]), writer(fds[1]);
    std::fflush(stdout);
    ChildSignalGuard guard;
    SpawnAttributes attr(guard.caller_mask(), false);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), STDOUT_FILENO);
    pid_t pid = spawn(file, argv, &actions, attr);
    posix_spawn_file_actions_destroy(&actions);
    writer = Fd();
    if (pid < 0)
        return kNotStarted;
    read_first_line(reader.get(), line, limit);
    return wait_for(pid);
}

bool run_background(const Argv &argv) {
    std::string file = locate(argv.empty() ? std::string() : argv[0]);
    if (file.empty())
        return false;
    std::vector<char *> args = c_argv(argv);
    std::fflush(stdout);
    ChildSignalGuard guard;
    SpawnAttributes attr(guard.caller_mask(), true);
    // An intermediate child starts the command and exits at once, so the
    // command is adopted by init: the caller is left no zombie to reap.
    pid_t middle = ::fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        pid_t pid;
        int rc = posix_spawn(&pid, file.c_str(), nullptr, attr.get(), args.data(), environ);
        _exit(rc == 0 ? 0 : 127);
    }
    int status = wait_for(middle);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string render(const Argv &argv) {
    std::string line;
    for (const std::string &word : argv) {
        if (!line.empty())
            line += ' ';
        line += word;
    }
    return line;
}

} // namespace nasalert::host
