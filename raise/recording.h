// Recording an alert: registration with the host's alert service, the
// e-mail script, and the merge into or insertion in the alert file.
#pragma once

#include "host/host.h"

namespace nasalert {

// Runs the command and returns the integer on the first line of its output
// (at most 31 characters, its last character dropped), 0 when there is none.
int run_command_read_int(const host::Argv &argv);

} // namespace nasalert
