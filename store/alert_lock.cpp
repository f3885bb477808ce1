#include "store/alert_lock.h"

#include "diag/debug_channel.h"
#include "host/file_calls.h"
#include "nasalert.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" int lock_reg(int fd, int cmd, int type, int64_t offset, int whence, int64_t len) {
    struct flock64 lock = {};
    lock.l_type = static_cast<short>(type);
    lock.l_whence = static_cast<short>(whence);
    lock.l_start = offset;
    lock.l_len = len;
    return nasalert::host::sys::fcntl_lock(fd, cmd, &lock);
}

namespace nasalert {

namespace {

// Two processes that replace a bad lock file at once may each lock a file
// of their own; the one whose file no longer has the name starts again.
// Only a file replaced on every round (another process of root's, again and
// again) can use up the rounds.
constexpr int kRounds = 64;

// The queue file: the next ticket in its first bytes, and one byte of
// each ticket's, locked by its holder until it has let go of the alert
// lock. A ticket that comes round again after kSlots others only waits for
// the one before it to end.
constexpr int64_t kCounterBytes = sizeof(uint64_t);
constexpr uint64_t kSlots = 4096;

int64_t slot_of(uint64_t ticket) {
    return kCounterBytes + static_cast<int64_t>(ticket % kSlots);
}

bool wait_for_range(int fd, int64_t start, int64_t length) {
    int result;
    do
        result = lock_reg(fd, F_SETLKW64, F_WRLCK, start, SEEK_SET, length);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void let_go_of_range(int fd, int64_t start, int64_t length) {
    lock_reg(fd, F_SETLK64, F_UNLCK, start, SEEK_SET, length);
}

// Takes the next ticket and its slot while holding the counter, so that
// the one after finds the slot already held. Returns the ticket, or -1.
int64_t take_ticket(int fd) {
    if (!wait_for_range(fd, 0, kCounterBytes))
        return -1;
    uint64_t ticket = 0;
    if (host::sys::pread(fd, &ticket, sizeof ticket, 0) != static_cast<ssize_t>(sizeof ticket))
        ticket = 0; // a queue file made afresh
    uint64_t next = (ticket + 1) % (uint64_t(1) << 62);
    bool taken = host::sys::pwrite(fd, &next, sizeof next, 0) == static_cast<ssize_t>(sizeof next) &&
                 wait_for_range(fd, slot_of(ticket), 1);
    let_go_of_range(fd, 0, kCounterBytes);
    return taken ? static_cast<int64_t>(ticket) : -1;
}

} // namespace

// Waits until the holder of the ticket before has let go (or has ended:
// the kernel releases a dead process's locks).
LockTurn::LockTurn() : fd_(host::open_lock_file(host::kLockQueueFile)) {
    if (!fd_.valid())
        return;
    int64_t ticket = take_ticket(fd_.get());
    if (ticket < 0) {
        fd_ = host::Fd();
        return;
    }
    int64_t before = slot_of(static_cast<uint64_t>(ticket) + kSlots - 1);
    if (wait_for_range(fd_.get(), before, 1))
        let_go_of_range(fd_.get(), before, 1);
}

AlertLock::AlertLock() {
    for (int round = 0; round < kRounds && !held_; ++round)
        if (!take())
            return;
    if (!held_) {
        error_ = EAGAIN;
        step_ = "keep the name of";
    }
}

// One round: open, wait in the kernel's queue (a signal caught meanwhile
// only makes the wait start again; the one before in turn has let go
// already), and check that the name still leads to the file locked. False
// when the lock cannot be had at all.
bool AlertLock::take() {
    fd_ = host::open_lock_file();
    if (!fd_.valid()) {
        error_ = errno;
        step_ = "open";
        return false;
    }
    if (!wait_for_range(fd_.get(), 0, 0)) {
        error_ = errno;
        step_ = "lock";
        return false;
    }
    held_ = host::names_file(host::kLockFile, fd_.get());
    if (!held_)
        lock_reg(fd_.get(), F_SETLK64, F_UNLCK, 0, SEEK_SET, 0);
    return true;
}

AlertLock::~AlertLock() {
    if (held_)
        lock_reg(fd_.get(), F_SETLK64, F_UNLCK, 0, SEEK_SET, 0);
}

void AlertLock::report(const char *consequence) const {
    format_message("Can not %s alert lock %s (%s), %s \n", step_, host::resolve(host::kLockFile).c_str(),
                   std::strerror(error_), consequence);
}

} // namespace nasalert
