// Recording and each removal over 10 and 1000 stored alerts: every one
// reads and rewrites the whole file, so the cost of the rewrite shows as
// the difference. The file is laid anew, untimed, before each operation.
#include "bench/bench_root.h"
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

BENCHMARK(BM_Record)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveById)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveByPosition)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveByCode)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveByBand)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAll)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nasalert::bench
