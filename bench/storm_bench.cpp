// A storm: one alert raised 1000 times in a tight loop, as a flapping
// sensor raises it, with the repeat interval at 0 (every repeat announced)
// and at 60 seconds (every repeat only counted). Each round starts from the
// alert stored by one raise just before (untimed), so that every raise of
// the storm is a repeat. Counted from the stand-ins' command log once the
// round's commands have ended: the host commands started and the flash
// mirrors among them. (A raise that announces also starts one middle
// process for its background commands; it runs no host command and is not
// logged. A counted repeat starts none.)
#include "bench/bench_root.h"
#include "bench/host_commands.h"
#include "bench/repeat_raise.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/wait.h>

namespace nasalert::bench {
namespace {

constexpr int kStormRaises = 1000;

// Background commands become this process's children when their middle
// process exits; those that have ended are reaped as the storm goes, as
// init would reap them, so that they do not pile up.
void reap_ended_children() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

double storm_ms() {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kStormRaises; ++i) {
        raise_the_repeat();
        reap_ended_children();
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

void BM_Storm(benchmark::State &state) {
    const auto interval = static_cast<int>(state.range(0));
    double processes = 0, mirrors = 0, ms = 0;
    for (auto _ : state) {
        bench_root().set_repeat_interval(interval);
        store_the_repeated_alert();
        bench_root().clear_commands();
        ms = storm_ms();
        state.SetIterationTime(ms / 1e3);
        reap_descendants();
        std::vector<LoggedCommand> logged = bench_root().commands();
        processes = static_cast<double>(logged.size());
        mirrors = 0;
        for (const LoggedCommand &cmd : logged)
            mirrors += cmd.argv[0] == "access_mtd" ? 1 : 0;
    }
    bench_root().set_repeat_interval(0);
    state.counters["storm_ms"] = ms;
    state.counters["processes"] = processes;
    state.counters["processes_per_raise"] = processes / kStormRaises;
    state.counters["mirrors"] = mirrors;
}

BENCHMARK(BM_Storm)
    ->ArgName("interval")
    ->Arg(0)
    ->Arg(60)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nasalert::bench
