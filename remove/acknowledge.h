// Acknowledging removed alerts: the host's acknowledge command, with a
// command that could not be started reported on the debug channel.
#pragma once

#include <vector>

namespace nasalert {

// Starts the acknowledgement of one removed occurrence, and reports a
// command that could not be started (the removals' status text). While a
// command batch is open (host::CommandBatch) it starts with the batch's
// other background commands, after its waited-for ones (sync and the
// flash mirror of the rewritten file).
void acknowledge_removed(int alert_id);

// As acknowledge_removed for each identifier, in order, all started
// together.
void acknowledge_all_removed(const std::vector<int> &alert_ids);

} // namespace nasalert
