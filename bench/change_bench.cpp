// Recording and each removal over 10 and 1000 stored alerts: every one
// reads and rewrites the whole file, so the cost of the rewrite shows as
// the difference. The file is laid anew, untimed, before each operation.
// Removing all 1000 is also measured side by side with its floor: the
// commands that removal must start (1000 acknowledges in the background,
// the rewrite's sync and flash mirror) started with plain posix_spawn.
#include "bench/bench_root.h"
#include "bench/host_commands.h"
#include "bench/side_by_side.h"
#include "nasalert.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>

namespace nasalert::bench {
namespace {

const std::string &file_of(int count) {
    static std::map<int, std::string> cache;
    auto it = cache.find(count);
    if (it == cache.end())
        it = cache.emplace(count, BenchRoot::alert_file(count)).first;
    return it->second;
}

void each_over_fresh_file(benchmark::State &state, const std::function<void(int)> &operation) {
    const int count = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reap_descendants();
        bench_root().write("/var/log/alert.xml", file_of(count));
        state.ResumeTiming();
        operation(++round);
    }
}

void BM_Record(benchmark::State &state) {
    each_over_fresh_file(state,
                         [](int round) { addAlertInfo(0, 3, ("new" + std::to_string(round)).c_str()); });
}
void BM_RemoveById(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    each_over_fresh_file(state, [count](int) { removeQORAlert(0, count / 2 + 1); });
}
void BM_RemoveByPosition(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    each_over_fresh_file(state, [count](int) { removeSingleAlertInfo(0, count / 2 + 1); });
}
void BM_RemoveByCode(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    // Stored parameters are the identifiers: one record matches.
    each_over_fresh_file(state, [count](int) {
        int id = (count / 2) / 3 * 3 + 1; // an identifier whose record has code 1003
        removeAlertsByAlertCode(0, 1003, 1, std::to_string(id).c_str());
    });
}
void BM_RemoveByBand(benchmark::State &state) {
    each_over_fresh_file(state, [](int) { removeWarningOrInfoAlert(2001); });
}
void BM_RemoveAll(benchmark::State &state) {
    each_over_fresh_file(state, [](int) { removeAllAlertInfo(); });
}

std::vector<HostCommand> commands_of_removing_all(int count) {
    reap_descendants(); // what an earlier benchmark left running would log here
    bench_root().write("/var/log/alert.xml", file_of(count));
    bench_root().clear_commands();
    removeAllAlertInfo();
    reap_descendants();
    return logged_as({{"/usr/local/sbin/ackAlert.sh", Start::background, count},
                      {"sync", Start::waited, 1},
                      {"access_mtd", Start::waited, 1}});
}

// The floor runs while the alert file is the one the removal leaves (no
// alerts), so that its flash mirror copies what the removal's copies.
void BM_RemoveAllBesideSpawns(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<HostCommand> commands = commands_of_removing_all(count);
    std::vector<double> ms = median_ms_side_by_side(
        state, {{[count] { bench_root().write("/var/log/alert.xml", file_of(count)); }, removeAllAlertInfo},
                {{}, [&commands] { start_all(commands); }}});
    state.counters["remove_ms"] = ms[0];
    state.counters["floor_ms"] = ms[1];
    state.counters["remove_per_floor"] = ms[0] / ms[1];
    state.counters["commands"] = static_cast<double>(commands.size());
}

BENCHMARK(BM_Record)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveById)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveByPosition)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveByCode)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveByBand)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAll)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAllBesideSpawns)
    ->ArgName("alerts")
    ->Arg(1000)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nasalert::bench
