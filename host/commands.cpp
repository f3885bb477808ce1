// Host commands, started from argument vectors: no shell parses any text.
#include "host/host.h"

#include "host/command_environment.h"
#include "host/command_wait.h"
#include "host/detached_start.h"
#include "host/launch.h"
#include "host/report.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

// A command a batch runs when it closes, and what to report after its
// own report when it could not be started.
struct Queued {
    Argv argv;
    std::string if_not_started;
};

} // namespace

// The commands of an open batch and the stack of its helpers.
struct CommandBatch::Queue {
    std::vector<Queued> waited;
    std::vector<Queued> background;
    HelperStack stack;
};

namespace {

thread_local CommandBatch *open_batch = nullptr;

// Runs one waited-for command at once, through a helper on the open batch's
// stack or on one of its own: with the calling thread's signal mask, the
// commands' environment and the given standard output (-1: the caller's),
// in a process group of its own, so that a stop reaches everything it
// started. (A session of its own would cost a new scheduling group of the
// kernel for every command.)
int run_waited(const std::string &file, const Argv &argv, int stdout_fd, OutputToRead *output) {
    const std::vector<char *> args = c_argv(argv);
    const CommandEnvironment environment;
    WaitedCommand command{
        {file.c_str(), args.data(), environment.get(), nullptr, -1, stdout_fd}, program_of(argv), output};
    HelperStack own;
    HelperStack &stack = open_batch != nullptr ? open_batch->stack() : own;
    run_in_helper(&command, 1, {}, stack);
    return command.status;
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

namespace {

// Commands whose files were found, made ready to start: the argument
// vectors that the helper reads.
class Prepared {
  public:
    explicit Prepared(const std::vector<Queued> &commands) {
        files_.reserve(commands.size());
        args_.reserve(commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            files_.push_back(locate_program(commands[i].argv));
            args_.push_back(c_argv(commands[i].argv));
            if (files_.back().empty())
                continue;
            found_.push_back({files_.back().c_str(), args_.back().data()});
            position_.push_back(i);
        }
    }
    const std::vector<DetachedCommand> &found() const { return found_; }
    // The position among the commands of the i-th found.
    std::size_t position(std::size_t i) const { return position_[i]; }

  private:
    std::vector<std::string> files_;
    std::vector<std::vector<char *>> args_;
    std::vector<DetachedCommand> found_;
    std::vector<std::size_t> position_;
};

// Runs the waited-for commands in turn and then starts the background
// ones, through one helper for each kWaitedPerHelper waited-for commands
// (the background ones go with the last, kDetachedBatch at a time).
// Whether each background command started; a failed start is reported,
// and after all those reports, each command's if_not_started.
std::vector<bool> run_all(const std::vector<Queued> &waited_queue,
                          const std::vector<Queued> &background_queue, HelperStack &stack) {
    const Prepared waited_found(waited_queue), background_found(background_queue);
    const CommandEnvironment environment;
    std::vector<WaitedCommand> waited;
    for (std::size_t i = 0; i < waited_found.found().size(); ++i) {
        const DetachedCommand &command = waited_found.found()[i];
        waited.push_back({{command.file, command.argv, environment.get(), nullptr, -1, -1},
                          program_of(waited_queue[waited_found.position(i)].argv)});
    }
    const std::vector<DetachedCommand> &found = background_found.found();
    std::vector<int> errors(found.size(), 0);
    // Background commands read nothing: their standard input is /dev/null.
    Fd null_device;
    if (!found.empty())
        null_device = Fd(::open(kNullDevice, O_RDONLY | O_CLOEXEC));
    if (!found.empty() && !null_device.valid())
        std::fill(errors.begin(), errors.end(), errno);
    std::fflush(stdout);
    std::size_t next = null_device.valid() ? 0 : found.size(); // the first background one not yet started
    for (std::size_t first = 0; first < waited.size() || next < found.size();) {
        std::size_t count = std::min(kWaitedPerHelper, waited.size() - first);
        BackgroundCommands background;
        if (first + count == waited.size() && next < found.size()) {
            background = {found.data() + next, std::min(kDetachedBatch, found.size() - next),
                          environment.get(), null_device.get(), errors.data() + next};
            next += background.count;
        }
        run_in_helper(waited.data() + first, count, background, stack);
        first += count;
    }
    std::vector<bool> started(background_queue.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i) {
        started[background_found.position(i)] = errors[i] == 0;
        if (errors[i] != 0)
            report_not_started(program_of(background_queue[background_found.position(i)].argv), errors[i]);
    }
    for (std::size_t i = 0; i < background_queue.size(); ++i)
        if (!started[i] && !background_queue[i].if_not_started.empty())
            report("%s", background_queue[i].if_not_started.c_str());
    return started;
}

std::vector<Queued> queued(const std::vector<Argv> &commands) {
    std::vector<Queued> out;
    out.reserve(commands.size());
    for (const Argv &argv : commands)
        out.push_back({argv, {}});
    return out;
}

} // namespace

bool run_background(const Argv &argv) {
    return run_background_all({argv}).front();
}

std::vector<bool> run_background_all(const std::vector<Argv> &commands) {
    HelperStack stack;
    return run_all({}, queued(commands), stack);
}

CommandBatch::CommandBatch() : outer_(open_batch) {
    if (outer_ == nullptr)
        open_batch = this;
}

CommandBatch::~CommandBatch() {
    if (outer_ != nullptr)
        return;
    open_batch = nullptr;
    if (queue_ == nullptr)
        return;
    try {
        run_all(queue_->waited, queue_->background, queue_->stack);
    } catch (...) {
        // No memory to start them with: they are dropped, as commands that
        // cannot be started are.
    }
}

CommandBatch::Queue &CommandBatch::queue() {
    if (queue_ == nullptr)
        queue_ = std::make_unique<Queue>();
    return *queue_;
}

HelperStack &CommandBatch::stack() {
    return queue().stack;
}

int run_unexamined(Argv argv) {
    if (open_batch == nullptr)
        return run(argv);
    open_batch->queue().waited.push_back({std::move(argv), {}});
    return 0;
}

void start_unexamined(Argv argv, std::string if_not_started) {
    if (open_batch == nullptr) {
        HelperStack stack;
        run_all({}, {{std::move(argv), std::move(if_not_started)}}, stack);
        return;
    }
    open_batch->queue().background.push_back({std::move(argv), std::move(if_not_started)});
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
