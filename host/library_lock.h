// The library's lock inside the process. Every exported operation that
// touches process-wide state (catalog texts, the debug switch, the alert
// file, the host's child signal handling) holds it for its whole run, so
// that the operations of several threads run one after another. Between
// processes the alert lock keeps them apart; this one keeps threads apart.
#pragma once

namespace nasalert::host {

// Held from construction to destruction. An operation may call other
// exported operations: a thread that already holds the lock goes on
// without waiting for itself. A fork() in another thread waits until the
// operation under way has ended, so that the child finds the lock free and
// the library's state whole.
class LibraryLock {
  public:
    LibraryLock() noexcept;
    ~LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;
};

} // namespace nasalert::host
