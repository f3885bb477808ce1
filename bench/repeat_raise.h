// The raise that the fireAlert measures repeat: code 3 (one parameter) with
// value "1", which merges into its stored alert; with both thresholds of
// the bench root at 2, every channel fires.
#pragma once

#include "bench/host_commands.h"

#include <vector>

namespace nasalert::bench {

void raise_the_repeat();

// Lays an alert file that holds only the alert the raises repeat.
void store_the_repeated_alert();

// What the interface says that raise must start, with the arguments one
// raise passed (it stores the repeated alert first).
std::vector<HostCommand> commands_of_one_raise();

} // namespace nasalert::bench
