// fireAlert end to end, against two replays of exactly the commands one
// raise runs (the same programs and arguments, waited for or not as the
// raise does): the spawn-only floor, which starts them the way the host
// layer does and nothing else, and the shell-based design, which hands
// each command line to /bin/sh (popen for the registration, system for the
// rest, "&" for the background ones). Neither replay does the library's
// file and catalog work, so both are lower bounds of their designs.
#include "bench/bench_root.h"
#include "nasalert.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace nasalert::bench {
namespace {

constexpr int kCode = 3; // one parameter; a repeat merges
constexpr const char *kValue = "1";

struct Replay {
    bool waited, reads_output;
    std::string file;
    std::vector<std::string> argv;
    std::string shell_line;
};

std::string resolved_file(const std::string &argv0) {
    const std::string &root = bench_root().root();
    if (argv0.rfind(root, 0) == 0)
        return argv0;
    if (argv0[0] == '/')
        return root + argv0;
    for (const char *dir : {"/bin/", "/usr/bin/"}) {
        struct stat st;
        if (::stat((root + dir + argv0).c_str(), &st) == 0)
            return root + dir + argv0;
    }
    return argv0;
}

std::string shell_word(const std::string &word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./,-") ==
            std::string::npos)
        return word;
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The commands of one raise that merges into a stored alert.
std::vector<Replay> commands_of_one_raise() {
    BenchRoot &root = bench_root();
    fireAlert(0, kCode, kValue);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    root.clear_commands();
    fireAlert(0, kCode, kValue);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Replay> out;
    for (const LoggedCommand &cmd : root.commands()) {
        Replay r{cmd.waited, false, resolved_file(cmd.argv[0]), cmd.argv, {}};
        r.reads_output = r.file.size() >= 12 && r.file.compare(r.file.size() - 12, 12, "veltAlert.sh") == 0;
        std::string line = cmd.argv[0][0] == '/' ? r.file : cmd.argv[0];
        for (std::size_t i = 1; i < cmd.argv.size(); ++i)
            line += " " + shell_word(cmd.argv[i]);
        r.shell_line = cmd.waited ? line : line + " &";
        out.push_back(r);
    }
    return out;
}

const std::vector<Replay> &replays() {
    static const std::vector<Replay> list = commands_of_one_raise();
    return list;
}

pid_t spawn(const Replay &r, const posix_spawn_file_actions_t *actions) {
    std::vector<char *> args;
    for (const std::string &a : r.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, r.file.c_str(), actions, nullptr, args.data(), environ) == 0 ? pid : -1;
}

void spawn_and_read(const Replay &r) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = spawn(r, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[512];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

void spawn_floor(const Replay &r) {
    if (r.reads_output) {
        spawn_and_read(r);
    } else if (r.waited) {
        pid_t pid = spawn(r, nullptr);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    } else {
        pid_t middle = ::fork();
        if (middle == 0)
            ::_exit(spawn(r, nullptr) > 0 ? 0 : 127);
        ::waitpid(middle, nullptr, 0);
    }
}

void through_shell(const Replay &r) {
    if (r.reads_output) {
        FILE *out = ::popen(r.shell_line.c_str(), "r");
        char buf[512];
        while (out != nullptr && std::fgets(buf, sizeof buf, out) != nullptr) {
        }
        if (out != nullptr)
            ::pclose(out);
    } else if (std::system(r.shell_line.c_str()) < 0) {
        std::abort();
    }
}

void BM_FireAlert(benchmark::State &state) {
    replays();
    for (auto _ : state)
        fireAlert(0, kCode, kValue);
    state.counters["commands"] = static_cast<double>(replays().size());
}

void BM_SpawnFloor(benchmark::State &state) {
    const std::vector<Replay> &list = replays();
    for (auto _ : state)
        for (const Replay &r : list)
            spawn_floor(r);
}

void BM_ShellDesign(benchmark::State &state) {
    const std::vector<Replay> &list = replays();
    for (auto _ : state)
        for (const Replay &r : list)
            through_shell(r);
}

// Interleaved, so that drifts of a noisy machine touch all three alike.
BENCHMARK(BM_FireAlert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpawnFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellDesign)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace nasalert::bench
