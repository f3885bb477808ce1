// The alert lock: an exclusive record lock on the whole lock file, which
// serialises every read-modify-write of the alert file between processes.
#pragma once

#include "host/host.h"

namespace nasalert {

// The order in which the library's lockers arrive: each takes a ticket and
// waits until the one before it has let go, so that the lock passes in
// that order and a process that raises back to back cannot take it again
// ahead of those already waiting. It decides the order only; the alert
// lock alone keeps writers apart, and without a usable queue file the
// lockers simply meet at the lock.
class LockTurn {
  public:
    LockTurn();
    LockTurn(const LockTurn &) = delete;
    LockTurn &operator=(const LockTurn &) = delete;

  private:
    host::Fd fd_; // closing it lets the next in turn go
};

// Only the library's writers can open the lock file (see
// host::open_lock_file), and each releases it within its own bounded work,
// so the wait is the kernel's own queue, without a bound of its own.
// What a removal reports it left undone when it could not have the lock.
inline constexpr char kNoAlertRemoved[] = "no alert removed";

class AlertLock {
  public:
    // Waits for its turn, then for the lock. When the lock cannot be had
    // (no usable lock file, an error from fcntl) it is not held, and why is
    // kept for report().
    AlertLock();
    ~AlertLock();
    AlertLock(const AlertLock &) = delete;
    AlertLock &operator=(const AlertLock &) = delete;
    bool held() const { return held_; }

    // Writes to the debug channel that the lock could not be had: the lock
    // file, the reason, and `consequence` (what was left undone).
    void report(const char *consequence) const;

  private:
    bool take();

    LockTurn turn_; // let go only after the lock
    host::Fd fd_;
    bool held_ = false;
    int error_ = 0;
    const char *step_ = "";
};

} // namespace nasalert
