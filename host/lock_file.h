// Record locks on the lock files, as open file description locks: a lock
// belongs to the descriptor that took it, so no other descriptor or thread
// of the process can share or release it, and the kernel applies no
// cross-file deadlock check to it. A kernel that refuses them (EINVAL) gets
// classic per-process locks instead, from then on.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace nasalert::host {

// Sets (F_WRLCK, F_RDLCK) or clears (F_UNLCK) a lock of `length` bytes from
// `start` (0: to the end) without waiting: 0, or the errno (EAGAIN while
// another holds a conflicting lock).
int set_record_lock(int fd, short type, off_t start, off_t length);

// The lock that would keep a lock of `type` on the range from being set
// (its l_type F_UNLCK when none would); false with errno on failure. Its
// l_pid is the holding process for a classic lock and -1 for a
// description's lock.
bool find_record_lock(int fd, short type, off_t start, off_t length, struct flock &conflict);

// True once the kernel has refused description locks.
bool record_locks_are_per_process();

// Takes a lock of `type` on the whole file, trying every few milliseconds
// for up to `bound_ms`: 0, or the errno (EAGAIN when the bound passed).
int set_record_lock_within(int fd, short type, int bound_ms);

} // namespace nasalert::host
