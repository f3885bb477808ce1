/*
 * Times subjects in turn and reduces their runs to medians. Within the benchmark loop, times are
 * collected under the subject's index, not its place in the round, so the medians come back in the
 * order of the subjects passed in.
 */
#include "bench/side_by_side.h"

#include "bench/bench_root.h"
#include "bench/host_commands.h"

#include <algorithm>
#include <chrono>

namespace nasalert::bench {

double timed_ms(const Subject &subject) {
    if (subject.prepare)
        subject.prepare();
    auto start = std::chrono::steady_clock::now();
    subject.run();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    // Reaping comes before clearing, so that what a late background command logs is cleared too.
    reap_descendants();
    bench_root().clear_commands();
    return took.count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> median_ms_side_by_side(benchmark::State &state, const std::vector<Subject> &subjects) {
    std::vector<std::vector<double>> times(subjects.size());
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            // With three subjects, round 1 runs them as 1, 2, 0.
            std::size_t which = (round + k) % subjects.size();
            times[which].push_back(timed_ms(subjects[which]));
        }
        // Needs at least one subject; the framework takes seconds, so 250 ms is passed as 0.25.
        state.SetIterationTime(times[0].back() / 1000);
        ++round;
    }
    std::vector<double> medians;
    for (const std::vector<double> &t : times)
        medians.push_back(median(t));
    return medians;
}

} // namespace nasalert::bench
