// The alert lock: an exclusive lock on the whole lock file, which
// serialises every read-modify-write of the alert file between processes.
#pragma once

#include "host/host.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace nasalert {

// The order in which the library's lockers go: each takes a ticket from a
// counter shared through the queue file, and goes when the counter of the
// ticket served reaches its own; whoever lets go of the lock moves that
// counter on. A process raising back to back thus cannot pass those
// already waiting. It decides the order only: the alert lock alone keeps
// writers apart, and without a usable queue file the lockers meet at the
// lock.
//
// While it waits, a ticket holds a lock on a byte of its own in the queue
// file, so that the kernel shows whether its process still lives. A ticket
// served whose process has ended is passed over at once, and one whose
// process lives but has not taken the free lock within a short grace
// (stopped, traced, frozen) soon after; a ticket passed over takes a new
// one.
class LockTurn {
  public:
    enum class Standing { served, waiting, passed_over };

    LockTurn() = default;
    ~LockTurn();
    LockTurn(const LockTurn &) = delete;
    LockTurn &operator=(const LockTurn &) = delete;

    // Takes a ticket; false when the queue file cannot be used.
    bool join();
    void leave();
    Standing standing() const;
    uint32_t served() const;
    // Moves the turn on past a ticket served that does not take the lock
    // on `lock_fd`.
    void pass_over_stalled(int lock_fd);
    // Sleeps until the ticket served changes from `seen`, or `ms` passed.
    void wait(uint32_t seen, int ms) const;

  private:
    bool open();
    bool move_on_from(uint32_t ticket) const;

    host::Fd fd_;
    uint32_t *counters_ = nullptr; // the next ticket, and the one served
    uint32_t ticket_ = 0;
    bool joined_ = false;
    bool stall_seen_ = false; // the lock seen free while `stalled_` was served
    uint32_t stalled_ = 0;
    struct timespec stalled_since_ = {};
};

// What a removal reports it left undone when it could not have the lock.
inline constexpr char kNoAlertRemoved[] = "no alert removed";

class AlertLock {
  public:
    // Waits for its turn, then for the lock, each within
    // host::lock_wait_bound_ms() of the lock last changing hands. Within
    // a critical section of the caller's own (a classic lock on the lock
    // file held by the calling process) it runs there, taking and
    // releasing nothing. When the lock cannot be had it is not held, and
    // why is kept for report().
    AlertLock();
    ~AlertLock();
    AlertLock(const AlertLock &) = delete;
    AlertLock &operator=(const AlertLock &) = delete;

    // True when the caller has the alert file to itself.
    bool held() const { return held_; }

    // Writes to the debug channel that the lock could not be had: the lock
    // file, the reason, and `consequence` (what was left undone).
    void report(const char *consequence) const;

  private:
    bool open_file();
    bool inside_callers_lock();
    void wait_and_take();
    bool take_now(bool &again);
    void fail(const char *step, int error, std::string reason = {});

    LockTurn turn_;
    int fd_ = -1;
    bool closes_fd_ = false;
    bool held_ = false;
    bool releases_ = false; // held by this object, not the caller
    int error_ = 0;
    const char *step_ = "";
    std::string reason_; // in place of the error's text
};

} // namespace nasalert
