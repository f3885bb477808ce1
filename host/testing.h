// Hooks for tests, compiled into development builds only.
#pragma once

#ifdef NASALERT_ROOT_OVERRIDE
namespace nasalert::testing {
// After `successful` more record allocations, every one fails until reset
// with -1.
void fail_allocations_after(int successful);
} // namespace nasalert::testing
#endif
