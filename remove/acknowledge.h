// Acknowledging removed alerts: the host's acknowledge command, with a
// command that could not be started reported on the debug channel.
#pragma once

#include <vector>

namespace nasalert {

// Starts the acknowledgement of one removed occurrence, and reports a
// command that could not be started (the removals' status text).
void acknowledge_removed(int alert_id);

// As acknowledge_removed for each identifier, in order, all started at
// once (the removal of every alert).
void acknowledge_all_removed(const std::vector<int> &alert_ids);

} // namespace nasalert
