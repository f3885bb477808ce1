// Host commands, started from argument vectors: no shell parses any text.
#include "host/host.h"

#include "host/command_wait.h"
#include "host/detached_start.h"
#include "host/launch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

// The search path for bare names when the caller's cannot be trusted
// (secure-execution mode) or there is none.
constexpr char kSystemPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool is_executable_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// A bare name through the caller's PATH. An empty or relative element
// would mean the current directory, which may belong to anyone: only
// absolute elements are searched.
std::string search_path(const std::string &program) {
    const char *path = secure_getenv("PATH");
    std::string_view dirs = path != nullptr ? path : kSystemPath;
    while (true) {
        std::string_view::size_type colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate(dir);
            candidate += '/';
            candidate += program;
            if (is_executable_file(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

// The file to execute: a fixed absolute path under the host root, or a bare
// name searched through PATH. Empty when there is none.
std::string locate(const std::string &program) {
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return program[0] == '/' ? resolve(program) : program;
    return search_path(program);
}

// The file of a command's program; empty when there is none.
std::string locate_program(const Argv &argv) {
    return argv.empty() ? std::string() : locate(argv[0]);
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
        pthread_sigmask(SIG_BLOCK, &chld, &saved_mask_);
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
        pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    const sigset_t &caller_mask() const { return saved_mask_; }

  private:
    sigset_t saved_mask_;
    struct sigaction saved_action_ = {};
    bool restore_action_ = false;
};

// Starts the program with the caller's own signal mask and the given
// standard input and output (-1: the caller's), in a process group of its
// own: a stop of a waited-for command reaches everything it started, and a
// signal meant for the caller's group (a Ctrl-C at its terminal) does not
// reach a background command. (A session of its own would cost a new
// scheduling group of the kernel for every command.) Returns its pid or -1.
pid_t spawn(const std::string &file, const Argv &argv, const sigset_t &mask, int stdout_fd = -1) {
    std::vector<char *> args = c_argv(argv);
    const SignalsBlocked blocked;
    return launch({file.c_str(), args.data(), &mask, -1, stdout_fd});
}

Reporter reporter = nullptr;

void report_stop(const Argv &argv) {
    if (reporter == nullptr)
        return;
    char message[640];
    std::snprintf(message, sizeof message, "Stopped %.512s: it did not end within %d ms \n", argv[0].c_str(),
                  command_deadline_ms());
    reporter(message);
}

// Waits for the command until it ends or its deadline passes.
int wait_with_deadline(StartedCommand &command, const Argv &argv, Deadline deadline) {
    if (command.wait(-1, deadline) == StartedCommand::Wake::deadline) {
        report_stop(argv);
        return command.stop();
    }
    return command.reap();
}

} // namespace

void set_reporter(Reporter r) {
    reporter = r;
}

int run(const Argv &argv) {
    std::string file = locate_program(argv);
    if (file.empty())
        return kNotStarted;
    std::fflush(stdout);
    ChildSignalGuard guard;
    pid_t pid = spawn(file, argv, guard.caller_mask());
    if (pid < 0)
        return kNotStarted;
    StartedCommand command(pid);
    return wait_with_deadline(command, argv, deadline_from_now());
}

namespace {

// The first line of a command's output (at most `limit` bytes, its line end
// included); whatever follows is read and dropped, so that the command
// never blocks on a full pipe or gets SIGPIPE.
class FirstLine {
  public:
    FirstLine(std::string &line, std::size_t limit) : line_(line), limit_(limit) {}
    // Reads what the pipe holds now; false at its end or on an error.
    bool read_available(int fd) {
        char buf[512];
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno == EAGAIN;
            if (n == 0)
                return false;
            take(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    void take(const char *data, std::size_t n) {
        for (std::size_t i = 0; i < n && !done_; ++i) {
            line_.push_back(data[i]);
            done_ = data[i] == '\n' || line_.size() >= limit_;
        }
    }
    std::string &line_;
    std::size_t limit_;
    bool done_ = false;
};

// Reads the command's output until the command ends (then what the pipe
// still holds) or its deadline passes.
int read_until_end(StartedCommand &command, const Argv &argv, int fd, FirstLine &first) {
    Deadline deadline = deadline_from_now();
    int watched = fd;
    while (true) {
        switch (command.wait(watched, deadline)) {
        case StartedCommand::Wake::readable:
            if (!first.read_available(fd))
                watched = -1; // at its end: only the command is left to wait for
            break;
        case StartedCommand::Wake::ended:
            first.read_available(fd);
            return command.reap();
        case StartedCommand::Wake::deadline:
            report_stop(argv);
            first.read_available(fd);
            return command.stop();
        }
    }
}

} // namespace

int run_first_line(const Argv &argv, std::string &line, std::size_t limit) {
    line.clear();
    std::string file = locate_program(argv);
    if (file.empty())
        return kNotStarted;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return kNotStarted;
    Fd reader(fds[0]), writer(fds[1]);
    // The command's end of the pipe blocks as an ordinary output would.
    ::fcntl(writer.get(), F_SETFL, 0);
    std::fflush(stdout);
    ChildSignalGuard guard;
    pid_t pid = spawn(file, argv, guard.caller_mask(), writer.get());
    writer = Fd();
    if (pid < 0)
        return kNotStarted;
    StartedCommand command(pid);
    FirstLine first(line, limit);
    return read_until_end(command, argv, reader.get(), first);
}

bool run_background(const Argv &argv) {
    return run_background_all({argv}).front();
}

std::vector<bool> run_background_all(const std::vector<Argv> &commands) {
    std::vector<std::string> files;
    std::vector<std::vector<char *>> args;
    std::vector<DetachedCommand> startable;
    std::vector<std::size_t> position; // of each startable command
    files.reserve(commands.size());
    args.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        files.push_back(locate_program(commands[i]));
        args.push_back(c_argv(commands[i]));
        if (files.back().empty())
            continue;
        startable.push_back({files.back().c_str(), args.back().data()});
        position.push_back(i);
    }
    std::vector<bool> started(commands.size(), false);
    if (startable.empty())
        return started;
    // Background commands read nothing: their standard input is /dev/null.
    Fd null_device(::open(kNullDevice, O_RDONLY | O_CLOEXEC));
    if (!null_device.valid())
        return started;
    std::fflush(stdout);
    ChildSignalGuard guard;
    std::vector<bool> result = start_detached_all(startable, guard.caller_mask(), null_device.get());
    for (std::size_t i = 0; i < result.size(); ++i)
        started[position[i]] = result[i];
    return started;
}

namespace {

thread_local BackgroundBatch *open_batch = nullptr;

} // namespace

BackgroundBatch::BackgroundBatch() : outer_(open_batch) {
    if (outer_ == nullptr)
        open_batch = this;
}

BackgroundBatch::~BackgroundBatch() {
    if (outer_ != nullptr)
        return;
    open_batch = nullptr;
    try {
        if (!queued_.empty())
            run_background_all(queued_);
    } catch (...) {
        // No memory to start them with: they are dropped, as commands that
        // cannot be started are.
    }
}

void start_unexamined(Argv argv) {
    if (open_batch == nullptr)
        run_background(argv);
    else
        open_batch->queued_.push_back(std::move(argv));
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
