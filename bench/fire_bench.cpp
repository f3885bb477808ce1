// fireAlert end to end, with the caller holding 0 or 512 MiB of written
// heap, side by side with two replays of the commands that one raise must
// start:
//   - the floor starts exactly those commands (the same programs with the
//     same arguments, waited for or left in the background as the
//     interface says, the registration's output read to its end) with
//     plain posix_spawn, each waited-for one through a parent of its own
//     that never calls execve (the least that keeps it from the caller's
//     wait(), as the interface says), and replaces a file of the alert
//     file's size durably on the same file system (written, fsync'd,
//     renamed), as the raise must replace the alert file; nothing else.
//     The background ones are reaped after its clock stops. It does
//     nothing that the interface does not ask for, and leaves each
//     command's placement to the kernel, as the library does. (Its
//     parents are new processes, so most of its commands are moved to
//     another processor at execve; the library's helpers and commands
//     yield once first, and theirs seldom are.)
//   - the shell replay hands each command line to /bin/sh (popen for the
//     registration, system for the rest, "&" for the background ones).
//   - the plain floor: the same with every command this process's own
//     child, which the interface does not allow; the headline compares the
//     raise with it.
// Neither replay does the library's catalog and configuration work, nor
// reads or builds the alert file.
#include "bench/bench_root.h"
#include "bench/caller_heap.h"
#include "bench/durable_replacement.h"
#include "bench/host_commands.h"
#include "bench/repeat_raise.h"
#include "bench/side_by_side.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace nasalert::bench {
namespace {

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

std::string shell_line(const HostCommand &cmd) {
    std::string line = cmd.file;
    for (std::size_t i = 1; i < cmd.argv.size(); ++i)
        line += " " + shell_word(cmd.argv[i]);
    return cmd.start == Start::background ? line + " &" : line;
}

void through_shell(const HostCommand &cmd) {
    std::string line = shell_line(cmd);
    if (cmd.start == Start::read_to_end) {
        FILE *out = ::popen(line.c_str(), "r");
        char buf[512];
        while (out != nullptr && std::fgets(buf, sizeof buf, out) != nullptr) {
        }
        if (out != nullptr)
            ::pclose(out);
    } else if (std::system(line.c_str()) < 0) {
        std::abort();
    }
}

void BM_FireAlertBesideFloor(benchmark::State &state) {
    const std::vector<HostCommand> commands = commands_of_one_raise();
    const std::function<void()> replace_file = durable_replacement_like("/var/log/alert.xml");
    CallerHeap heap(static_cast<std::size_t>(state.range(0)));
    std::vector<double> ms = median_ms_side_by_side(state, {{{}, raise_the_repeat},
                                                            {{},
                                                             [&commands, &replace_file] {
                                                                 start_all(commands);
                                                                 replace_file();
                                                             }},
                                                            {{},
                                                             [&commands] {
                                                                 for (const HostCommand &cmd : commands)
                                                                     through_shell(cmd);
                                                             }},
                                                            {{}, [&commands, &replace_file] {
                                                                 start_all(commands, Parent::caller);
                                                                 replace_file();
                                                             }}});
    state.counters["plain_floor_ms"] = ms[3];
    state.counters["fire_per_plain_floor"] = ms[0] / ms[3];
    state.counters["fire_ms"] = ms[0];
    state.counters["floor_ms"] = ms[1];
    state.counters["shell_ms"] = ms[2];
    state.counters["fire_per_floor"] = ms[0] / ms[1];
    state.counters["shell_per_fire"] = ms[2] / ms[0];
    state.counters["commands"] = static_cast<double>(commands.size());
    state.counters["resident_mib"] = resident_mib();
}

BENCHMARK(BM_FireAlertBesideFloor)
    ->ArgName("caller_mib")
    ->Arg(0)
    ->Arg(512)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nasalert::bench
