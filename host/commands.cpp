// Host commands, started from argument vectors: no shell parses any text.
#include "host/host.h"

#include "host/command_environment.h"
#include "host/command_wait.h"
#include "host/detached_start.h"
#include "host/launch.h"
#include "host/report.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

// 0 when the path names a regular file that the process may execute, else
// why not.
int executable_file_error(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EACCES;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// A bare name through the caller's PATH (the fixed system path in
// secure-execution mode). An empty or relative element would mean the
// current directory, which may belong to anyone: only absolute elements are
// searched.
std::string search_path(const std::string &program, int &error) {
    const char *path = secure_execution() ? nullptr : std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : kSystemPath;
    error = ENOENT;
    while (true) {
        std::string_view::size_type colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate(dir);
            candidate += '/';
            candidate += program;
            int why = executable_file_error(candidate);
            if (why == 0)
                return candidate;
            if (why == EACCES)
                error = EACCES; // as execvp reports a program found but not executable
        }
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

// The file to execute: a fixed absolute path under the host root, or a bare
// name searched through PATH. Empty, with the reason in `error`, when there
// is none.
std::string locate(const std::string &program, int &error) {
    error = ENOENT;
    if (program.empty())
        return {};
    if (program.find('/') == std::string::npos)
        return search_path(program, error);
    std::string file = program[0] == '/' ? resolve(program) : program;
    error = executable_file_error(file);
    return error == 0 ? file : std::string();
}

// The name a report gives a command's program.
const char *program_of(const Argv &argv) {
    return argv.empty() ? "(no program)" : argv[0].c_str();
}

// The file of a command's program; empty, and reported, when there is none.
std::string locate_program(const Argv &argv) {
    int error = ENOENT;
    std::string file = argv.empty() ? std::string() : locate(argv[0], error);
    if (file.empty())
        report_not_started(program_of(argv), error);
    return file;
}

std::vector<char *> c_argv(const Argv &argv) {
    std::vector<char *> out;
    out.reserve(argv.size() + 1);
    for (const std::string &word : argv)
        out.push_back(const_cast<char *>(word.c_str()));
    out.push_back(nullptr);
    return out;
}

// Runs the program with the calling thread's signal mask, the commands'
// environment and the given standard output (-1: the caller's), in a
// process group of its own, and waits for it (run_watched): a stop of a
// waited-for command reaches everything it started. (A session of its own
// would cost a new scheduling group of the kernel for every command.)
int run_waited(const std::string &file, const Argv &argv, int stdout_fd, OutputToRead *output) {
    const std::vector<char *> args = c_argv(argv);
    const CommandEnvironment environment;
    return run_watched({file.c_str(), args.data(), environment.get(), nullptr, -1, stdout_fd},
                       program_of(argv), output);
}

Reporter reporter = nullptr;

} // namespace

void set_reporter(Reporter r) {
    reporter = r;
}

void report(const char *format, ...) {
    if (reporter == nullptr)
        return;
    char message[640];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    reporter(message);
}

void report_not_started(const char *program, int error) {
    report("Can not start %.512s (%s) \n", program, std::strerror(error));
}

int run(const Argv &argv) {
    std::string file = locate_program(argv);
    if (file.empty())
        return kNotStarted;
    std::fflush(stdout);
    return run_waited(file, argv, -1, nullptr);
}

int run_first_line(const Argv &argv, std::string &line, std::size_t limit) {
    line.clear();
    std::string file = locate_program(argv);
    if (file.empty())
        return kNotStarted;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        report_not_started(program_of(argv), errno);
        return kNotStarted;
    }
    Fd reader(fds[0]), writer(fds[1]);
    // The command's end of the pipe blocks as an ordinary output would.
    ::fcntl(writer.get(), F_SETFL, 0);
    std::fflush(stdout);
    OutputToRead output{reader.get(), limit, line};
    return run_waited(file, argv, writer.get(), &output);
}

bool run_background(const Argv &argv) {
    return run_background_all({argv}).front();
}

namespace {

// Starts the commands whose files were found; the errno of each that could
// not be started, 0 for each started.
std::vector<int> start_found(const std::vector<DetachedCommand> &found) {
    // Background commands read nothing: their standard input is /dev/null.
    Fd null_device(::open(kNullDevice, O_RDONLY | O_CLOEXEC));
    if (!null_device.valid())
        return std::vector<int>(found.size(), errno);
    const CommandEnvironment environment;
    std::fflush(stdout);
    return start_detached_all(found, environment.get(), null_device.get());
}

} // namespace

std::vector<bool> run_background_all(const std::vector<Argv> &commands) {
    std::vector<std::string> files;
    std::vector<std::vector<char *>> args;
    std::vector<DetachedCommand> found;
    std::vector<std::size_t> position; // of each command found
    files.reserve(commands.size());
    args.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        files.push_back(locate_program(commands[i]));
        args.push_back(c_argv(commands[i]));
        if (files.back().empty())
            continue;
        found.push_back({files.back().c_str(), args.back().data()});
        position.push_back(i);
    }
    std::vector<bool> started(commands.size(), false);
    if (found.empty())
        return started;
    std::vector<int> errors = start_found(found);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        started[position[i]] = errors[i] == 0;
        if (errors[i] != 0)
            report_not_started(program_of(commands[position[i]]), errors[i]);
    }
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
