// Recording an alert: registration with the host's alert service, the
// e-mail script, and the merge into or insertion in the alert file.
#pragma once

#include "host/host.h"

namespace nasalert {

// Runs the command and returns the integer on the first line of its output
// (at most 31 characters, its last character dropped), 0 when there is none.
int run_command_read_int(const host::Argv &argv);

// How an occurrence was recorded: registered and stored as usual, or only
// counted as a repeat within the repeat interval, to be announced nowhere.
enum class Recorded { notified, counted_only };

// addAlertInfo, telling its caller how the occurrence was recorded. A
// failure is reported on the debug channel and counts as notified.
Recorded record_occurrence(int customer, int alert_code, const char *parameter) noexcept;

} // namespace nasalert
