// Hooks for tests, compiled into development builds only.
#pragma once

#ifdef NASALERT_ROOT_OVERRIDE
#include <string>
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

// What a failed file call does.
enum class FileFault {
    none,
    eio, // not made, EIO (and likewise the four below)
    enospc,
    edquot,
    efbig,
    erofs,
    eintr,          // not made, EINTR (a close still closes, as the kernel's does)
    short_transfer, // a read or write moves half the bytes asked for (at least one)
    done_but_eio,   // made, then reported as EIO (a descriptor it made is closed)
};

// From now on the library's file calls are counted, and the `nth` of them
// (from 1) fails with `fault`; nth 0 or FileFault::none only counts. A
// short transfer of a call that moves no bytes, or one byte, fails nothing.
void fail_file_call(int nth, FileFault fault);

// As fail_file_call, and every call after the `nth` fails the same way.
void fail_file_calls_from(int nth, FileFault fault);

// Stops counting and failing.
void stop_file_faults();

// The names of the calls counted since fail_file_call ("open", "write",
// ...), in order, and whether its fault was made.
std::vector<std::string> file_calls_made();
bool file_fault_made();
} // namespace nasalert::testing
#endif
