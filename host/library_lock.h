// The library's lock inside the process. Every exported operation that
// touches process-wide state (catalog texts, the debug switch, the alert
// file, the host's child signal handling) holds it for its whole run, so
// that the operations of several threads run one after another. Between
// processes the alert lock keeps them apart; this one keeps threads apart.
#pragma once

namespace nasalert::host {

// Held from construction to destruction. An operation may call other
// exported operations: a thread that already holds the lock goes on
// without waiting for itself. The operations are not async-signal-safe. A fork() in another thread waits only
// for the operation under way: threads that arrive after it asked wait until the fork is done, so that the
// child finds the lock free and the library's state whole. While the lock is held the thread cannot be
// cancelled; the caller's cancellation state comes back when the outermost lock goes, and a cancel that
// arrived meanwhile takes effect at the caller's next cancellation point.
class LibraryLock {
  public:
    LibraryLock() noexcept;
    ~LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;

    // True when the calling thread holds the lock once only: the operation
    // running is not nested in another that the thread had under way (as
    // one called from a signal handler during a call would be). The
    // operations that change the alert file take the alert lock only then.
    static bool outermost();
};

} // namespace nasalert::host
