// Subjects measured side by side within one benchmark: every iteration
// runs each subject once, in an order that rotates from one iteration to
// the next, so that a drift of the shared machine touches all alike. Each
// run is timed on its own clock; its untimed preparation comes before the
// clock starts, and whatever it left running is reaped after the clock
// stops, so that no run competes with the last one's leftovers.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace nasalert::bench {

struct Subject {
    std::function<void()> prepare; // untimed; may be empty
    std::function<void()> run;     // timed
};

// One run of the subject: prepared, timed, its leftovers reaped.
double timed_ms(const Subject &subject);

double median(std::vector<double> values);

// The median time of each subject over the iterations, in milliseconds.
// The iteration time reported to the framework (manual time) is the first
// subject's.
std::vector<double> median_ms_side_by_side(benchmark::State &state, const std::vector<Subject> &subjects);

} // namespace nasalert::bench
