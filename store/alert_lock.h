// The alert lock: an exclusive record lock on the whole lock file, which
// serialises every read-modify-write of the alert file between processes.
#pragma once

#include "host/host.h"

namespace nasalert {

// Only the library's writers can open the lock file (see
// host::open_lock_file), and each releases it within its own bounded work,
// so the wait is the kernel's own queue, without a bound of its own: a
// waiter cannot be starved by a holder that takes it again and again.
class AlertLock {
  public:
    // Waits for the lock. When it cannot be had (no usable lock file, an
    // error from fcntl) it is not held, and why is kept for report().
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

    host::Fd fd_;
    bool held_ = false;
    int error_ = 0;
    const char *step_ = "";
};

} // namespace nasalert
