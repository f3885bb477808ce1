// Programs that tests start and stop themselves: the nasalert tool, run to
// its end or for a while (watch, forward), and the engines it works with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace nasalert::test {

// Where a child's standard streams go: a file, a pipe the test reads, or
// (stdin only) a file to read.
struct Streams {
    std::string in_file;   // empty: /dev/null
    std::string out_file;  // empty with out_pipe false: /dev/null
    bool out_pipe = false; // standard output to read through Child::read_line
    std::string err_file;  // empty: /dev/null
};

// The nasalert tool as the tests run it; empty where it is not built.
#ifdef NASALERT_CLI_PATH
inline const char *const kTool = NASALERT_CLI_PATH;
#else
inline const char *const kTool = "";
#endif

inline bool program_exists(const std::string &path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// A started program; stopped (SIGTERM, then SIGKILL after a few seconds)
// when it goes out of scope, so that a failing test leaves nothing behind.
class Child {
  public:
    Child(std::vector<std::string> argv, const Streams &streams) {
        std::vector<char *> words;
        for (std::string &word : argv)
            words.push_back(word.data());
        words.push_back(nullptr);
        int out[2] = {-1, -1};
        if (streams.out_pipe && ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        auto file = [&](int fd, const std::string &path, int flags) {
            posix_spawn_file_actions_addopen(&actions, fd, path.empty() ? "/dev/null" : path.c_str(), flags,
                                             0644);
        };
        file(0, streams.in_file, O_RDONLY);
        if (streams.out_pipe)
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else
            file(1, streams.out_file, O_WRONLY | O_CREAT | O_TRUNC);
        file(2, streams.err_file, O_WRONLY | O_CREAT | O_TRUNC);
        if (posix_spawn(&pid_, words[0], &actions, nullptr, words.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (streams.out_pipe) {
            ::close(out[1]);
            out_ = out[0];
        }
    }
    ~Child() {
        stop(SIGTERM);
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }

    // Sends `signal` and waits for the end; the exit status, 128 + the
    // signal for a program killed by one, or -1 when it had to be killed.
    int stop(int signal, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, signal);
        auto deadline = std::chrono::steady_clock::now() + patience;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return status_ = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Waits for the program to end by itself; its status as stop() gives it.
    int wait(std::chrono::milliseconds patience) { return stop(0, patience); }

    // The next line of standard output (without its end), or nothing when
    // none comes before the deadline or the output ends.
    std::optional<std::string> read_line(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            std::string::size_type end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd fd = {out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    std::string pending_;
};

// Runs a program to its end (at most `patience`); its exit status.
inline int run_program(const std::vector<std::string> &argv, const Streams &streams,
                       std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    Child child(argv, streams);
    return child.started() ? child.wait(patience) : -1;
}

// A TCP port on 127.0.0.1 that was free a moment ago (and free for UDP
// too, for the engines' cluster traffic).
inline int free_loopback_port() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bool bound = ::bind(tcp, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                     ::getsockname(tcp, reinterpret_cast<sockaddr *>(&address), &size) == 0;
        int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bound = bound && ::bind(udp, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(udp);
        ::close(tcp);
        if (bound)
            return ntohs(address.sin_port);
    }
    return -1;
}

} // namespace nasalert::test
