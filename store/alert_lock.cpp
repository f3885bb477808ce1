#include "store/alert_lock.h"

#include "diag/debug_channel.h"
#include "host/file_calls.h"
#include "host/library_lock.h"
#include "host/lock_file.h"
#include "nasalert.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The queue file: two counters, the next ticket and the one served, shared
// through a mapping; then a byte for each ticket's lock. A ticket that
// comes round again after kSlots others shares its byte with a live one
// only if that many wait at once. More tickets ahead than slots mean a
// counter that was never ours (a file of another version): the turn
// starts afresh.
constexpr std::size_t kCountersBytes = 2 * sizeof(uint32_t);
constexpr uint32_t kSlots = 4096;
constexpr int kGraceMs = 250; // for a live ticket served to take the free lock
constexpr int kTickMs = 10;   // a waiter looks again at least this often
// Two processes that replace a bad lock file at once may each lock a file
// of their own; the one whose file no longer has the name starts again.
// Only a file replaced on every round can use up the rounds.
constexpr int kRounds = 64;

off_t slot_of(uint32_t ticket) {
    return static_cast<off_t>(kCountersBytes + ticket % kSlots);
}

long elapsed_ms(const struct timespec &since) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

struct timespec now() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// The wait of a 32-bit build whose time is 64 bits wide needs the call
// that takes that time.
long futex_call() {
#ifdef SYS_futex_time64
    if (sizeof(time_t) > sizeof(long))
        return SYS_futex_time64;
#endif
    return SYS_futex;
}

// Descriptors of the lock file that this process never closes: once the
// caller's process is seen holding a classic lock on it, closing any of its
// descriptors of the file would release that lock. One is kept, and used
// again by every later operation of this process (not by a child's, which
// shares its lock state).
int kept_fd = -1;
pid_t kept_for = 0;

} // namespace

bool LockTurn::open() {
    if (counters_ != nullptr)
        return true;
    fd_ = host::open_lock_file(host::kLockQueueFile);
    struct stat st;
    if (!fd_.valid() || host::fstat_of(fd_.get(), st) != 0)
        return false;
    // Growing a file made afresh to hold the counters; never shrunk, since
    // a mapping beyond the end of a file faults.
    if (st.st_size < static_cast<off_t>(kCountersBytes) &&
        ::ftruncate(fd_.get(), static_cast<off_t>(kCountersBytes)) != 0)
        return false;
    void *mapped = ::mmap(nullptr, kCountersBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (mapped == MAP_FAILED)
        return false;
    counters_ = static_cast<uint32_t *>(mapped);
    return true;
}

bool LockTurn::join() {
    if (!open())
        return false;
    ticket_ = __atomic_fetch_add(&counters_[0], 1, __ATOMIC_ACQ_REL);
    uint32_t served = this->served();
    while (ticket_ - served > kSlots && !__atomic_compare_exchange_n(&counters_[1], &served, ticket_, false,
                                                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    joined_ = true;
    host::set_record_lock(fd_.get(), F_WRLCK, slot_of(ticket_), 1);
    return true;
}

uint32_t LockTurn::served() const {
    return __atomic_load_n(&counters_[1], __ATOMIC_ACQUIRE);
}

LockTurn::Standing LockTurn::standing() const {
    auto ahead = static_cast<int32_t>(ticket_ - served());
    return ahead == 0 ? Standing::served : ahead > 0 ? Standing::waiting : Standing::passed_over;
}

bool LockTurn::move_on_from(uint32_t ticket) const {
    if (!__atomic_compare_exchange_n(&counters_[1], &ticket, ticket + 1, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return false;
    ::syscall(SYS_futex, &counters_[1], FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    return true;
}

void LockTurn::leave() {
    if (!joined_)
        return;
    joined_ = false;
    move_on_from(ticket_);
    host::set_record_lock(fd_.get(), F_UNLCK, slot_of(ticket_), 1);
}

void LockTurn::pass_over_stalled(int lock_fd) {
    uint32_t served = this->served();
    struct flock found;
    if (!host::find_record_lock(fd_.get(), F_WRLCK, slot_of(served), 1, found))
        return; // nothing known: nothing passed over
    if (found.l_type == F_UNLCK) {
        move_on_from(served); // its process has ended
        return;
    }
    bool lock_free = host::find_record_lock(lock_fd, F_WRLCK, 0, 0, found) && found.l_type == F_UNLCK;
    if (!lock_free || !stall_seen_ || stalled_ != served) {
        stall_seen_ = lock_free;
        stalled_ = served;
        stalled_since_ = now();
        return;
    }
    if (elapsed_ms(stalled_since_) >= kGraceMs)
        move_on_from(served);
}

void LockTurn::wait(uint32_t seen, int ms) const {
    struct timespec timeout = {0, ms * 1000000L};
    if (counters_ == nullptr ||
        (::syscall(futex_call(), &counters_[1], FUTEX_WAIT, seen, &timeout, nullptr, 0) != 0 &&
         errno != ETIMEDOUT && errno != EAGAIN && errno != EINTR)) {
        struct timespec pause = {0, 1000000L}; // no such wait: a short pause instead
        ::nanosleep(&pause, nullptr);
    }
}

LockTurn::~LockTurn() {
    leave();
    if (counters_ != nullptr)
        ::munmap(counters_, kCountersBytes);
}

AlertLock::AlertLock() {
    if (!host::LibraryLock::outermost()) {
        fail("take", EDEADLK, "called inside another of the library's calls on this thread");
        return;
    }
    if (!open_file() || inside_callers_lock())
        return;
    wait_and_take();
}

void AlertLock::fail(const char *step, int error, std::string reason) {
    step_ = step;
    error_ = error;
    reason_ = std::move(reason);
}

bool AlertLock::open_file() {
    if (kept_fd >= 0 && kept_for == ::getpid()) {
        if (host::names_file(host::kLockFile, kept_fd)) {
            fd_ = kept_fd;
            return true;
        }
        ::close(kept_fd); // no longer the lock file
    }
    kept_fd = -1;
    host::Fd opened = host::open_lock_file();
    if (!opened.valid()) {
        fail("open", errno);
        return false;
    }
    fd_ = opened.release();
    closes_fd_ = true;
    return true;
}

// The conflict that a request for the lock would wait on for ever names
// this process when it holds a classic lock on the file (which the kernel
// shows to description locks only).
bool AlertLock::inside_callers_lock() {
    struct flock found;
    if (!host::find_record_lock(fd_, F_WRLCK, 0, 0, found) || found.l_type == F_UNLCK ||
        found.l_pid != ::getpid())
        return false;
    if (closes_fd_) {
        kept_fd = fd_;
        kept_for = ::getpid();
        closes_fd_ = false;
    }
    held_ = found.l_type == F_WRLCK && found.l_start == 0 && found.l_len == 0;
    if (!held_)
        fail("take", EDEADLK, "the calling process holds a lock of its own on part of it");
    return true;
}

// One try, when it is this locker's turn (or there are no turns): true when
// done, with the lock or with a failure kept; false to try again later.
// `again` is set when the file locked had lost the name and was let go.
bool AlertLock::take_now(bool &again) {
    int error = host::set_record_lock(fd_, F_WRLCK, 0, 0);
    if (error == EAGAIN)
        return false;
    if (error != 0) {
        fail("lock", error);
        return true;
    }
    if (host::names_file(host::kLockFile, fd_)) {
        held_ = releases_ = true;
        return true;
    }
    // Another process replaced the file meanwhile: the one at the name now.
    host::set_record_lock(fd_, F_UNLCK, 0, 0);
    if (closes_fd_)
        ::close(fd_);
    closes_fd_ = false;
    again = true;
    return !open_file();
}

// Gives up once the turn served (or, without turns, the wait) has gone
// the bound without a change.
void AlertLock::wait_and_take() {
    const int bound_ms = host::lock_wait_bound_ms();
    bool queued = turn_.join();
    uint32_t seen = queued ? turn_.served() : 0;
    struct timespec since = now();
    int reopened = 0;
    while (true) {
        LockTurn::Standing standing = queued ? turn_.standing() : LockTurn::Standing::served;
        bool again = false;
        if (standing == LockTurn::Standing::served && take_now(again))
            return;
        if (standing == LockTurn::Standing::passed_over) {
            turn_.leave();
            turn_.join();
        } else if (standing == LockTurn::Standing::waiting)
            turn_.pass_over_stalled(fd_);
        if (again && ++reopened < kRounds)
            continue;
        if (again) {
            fail("keep the name of", EAGAIN);
            return;
        }
        uint32_t served = queued ? turn_.served() : 0;
        if (served != seen) {
            seen = served;
            since = now();
        } else if (elapsed_ms(since) >= bound_ms) {
            fail("take", ETIMEDOUT, "it has not changed hands in " + std::to_string(bound_ms) + " ms");
            return;
        }
        if (queued && turn_.standing() == LockTurn::Standing::waiting)
            turn_.wait(served, kTickMs);
        else
            turn_.wait(served, 1);
    }
}

AlertLock::~AlertLock() {
    if (releases_)
        host::set_record_lock(fd_, F_UNLCK, 0, 0);
    turn_.leave();
    if (closes_fd_)
        ::close(fd_);
}

void AlertLock::report(const char *consequence) const {
    format_message("Can not %s alert lock %s (%s), %s \n", step_, host::resolve(host::kLockFile).c_str(),
                   !reason_.empty() ? reason_.c_str() : std::strerror(error_), consequence);
}

} // namespace nasalert
