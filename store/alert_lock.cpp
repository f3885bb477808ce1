#include "store/alert_lock.h"

#include "diag/debug_channel.h"
#include "nasalert.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" int lock_reg(int fd, int cmd, int type, int64_t offset, int whence, int64_t len) {
    struct flock64 lock = {};
    lock.l_type = static_cast<short>(type);
    lock.l_whence = static_cast<short>(whence);
    lock.l_start = offset;
    lock.l_len = len;
    return ::fcntl(fd, cmd, &lock);
}

namespace nasalert {

namespace {

// Two processes that replace a bad lock file at once may each lock a file
// of their own; the one whose file no longer has the name starts again.
// Only a file replaced on every round (another process of root's, again and
// again) can use up the rounds.
constexpr int kRounds = 64;

} // namespace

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
// only makes the wait start again), and check that the name still leads to
// the file locked. False when the lock cannot be had at all.
bool AlertLock::take() {
    fd_ = host::open_lock_file();
    if (!fd_.valid()) {
        error_ = errno;
        step_ = "open";
        return false;
    }
    int result;
    do
        result = lock_reg(fd_.get(), F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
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
