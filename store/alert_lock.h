// The alert lock: an exclusive record lock on the whole lock file, which
// serialises every read-modify-write of the alert file between processes.
#pragma once

#include "host/host.h"

namespace nasalert {

class AlertLock {
  public:
    // Waits for the lock, at most for as long as a holder whose waited-for
    // commands all run to their deadline could keep it. When the lock file
    // cannot be opened or locked, or the wait reaches that bound, the
    // failure goes to the debug channel and the caller goes on without it:
    // an alert is never dropped for want of the lock.
    AlertLock();
    ~AlertLock();
    AlertLock(const AlertLock &) = delete;
    AlertLock &operator=(const AlertLock &) = delete;
    bool held() const { return held_; }

  private:
    host::Fd fd_;
    bool held_ = false;
};

} // namespace nasalert
