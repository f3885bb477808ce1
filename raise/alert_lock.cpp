/*
 * Holds a write lock on one lock file for the lifetime of an AlertLock, so that processes take
 * turns. Failure to open or lock is reported and leaves held_ false, and the caller carries on
 * unlocked.
 */
#include "raise/alert_lock.h"

#include "diag/debug_channel.h"
#include "nasalert.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Returns what fcntl returns: -1 with errno set on failure. A len of 0 covers everything from
// offset on, however far the file grows.
extern "C" int lock_reg(int fd, int cmd, int type, int64_t offset, int whence, int64_t len) {
    struct flock64 lock = {};
    lock.l_type = static_cast<short>(type);
    lock.l_whence = static_cast<short>(whence);
    lock.l_start = offset;
    lock.l_len = len;
    return ::fcntl(fd, cmd, &lock);
}

namespace nasalert {

AlertLock::AlertLock() : fd_(host::open_lock_file()) {
    if (!fd_.valid()) {
        format_message("Can not open alert lock %s (%s), going on without it \n",
                       host::resolve(host::kLockFile).c_str(), std::strerror(errno));
        return;
    }
    // A signal that interrupts the wait does not give up the lock.
    while (lock_reg(fd_.get(), F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0) != 0) {
        if (errno != EINTR) {
            format_message("Can not lock %s (%s), going on without it \n",
                           host::resolve(host::kLockFile).c_str(), std::strerror(errno));
            return;
        }
    }
    // Reached only with the lock obtained, so the destructor never unlocks otherwise.
    held_ = true;
}

AlertLock::~AlertLock() {
    if (held_)
        lock_reg(fd_.get(), F_SETLKW64, F_UNLCK, 0, SEEK_SET, 0);
}

} // namespace nasalert
