// The acknowledge command: withdraws one occurrence from the host's alert
// service.
#pragma once

#include <vector>

namespace nasalert {

// Starts "ackAlert.sh NNNN" in the background, the identifier written with
// at least four digits. False when the command could not be started.
bool start_acknowledge(int alert_id);

// As start_acknowledge, and reports a command that could not be started on
// the debug channel (the removals' status test).
void acknowledge_removed(int alert_id);

// As acknowledge_removed for each identifier, in order, all started at
// once (the removal of every alert).
void acknowledge_all_removed(const std::vector<int> &alert_ids);

} // namespace nasalert
