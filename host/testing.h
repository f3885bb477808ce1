// Hooks for tests, compiled into development builds only.
#pragma once

#ifdef NASALERT_ROOT_OVERRIDE
#include <vector>

namespace nasalert::testing {
// After `successful` more record allocations, every one fails until reset
// with -1.
void fail_allocations_after(int successful);

// While set, a command killed at its deadline seems not to have ended when
// its kill grace is over, so that it is given up on at once.
void killed_commands_seem_to_linger(bool linger);

// While not 0, every poll() of a wait for a command fails with this errno.
void fail_command_polls(int error);

// While set, a helper closes each command's pidfd before it waits, so that
// poll() reports it invalid.
void close_command_pidfds(bool close);

// While not 0, every read of a helper's results fails with this errno.
void fail_result_reads(int error);

// While set, commands start as they do in secure-execution mode.
void pretend_secure_execution(bool secure);
} // namespace nasalert::testing
#endif
