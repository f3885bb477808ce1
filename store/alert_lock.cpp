#include "store/alert_lock.h"

#include "diag/debug_channel.h"
#include "nasalert.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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

// The most commands one operation waits for (the registration, the LED
// script, the analytics counter, the logger, sync and the flash mirror),
// each up to its deadline: a holder doing its work releases within that,
// so a wait beyond it means a holder that is stuck.
constexpr int kWaitedCommandsPerOperation = 6;

int lock_wait_bound_ms() {
    return (kWaitedCommandsPerOperation + 1) * host::command_deadline_ms();
}

void pause_ms(int ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

} // namespace

// The lock is tried, and tried again after pauses that grow to 20 ms, until
// the bound: a stuck holder (any local user can hold a lock on the file)
// cannot keep a raiser waiting for ever.
AlertLock::AlertLock() : fd_(host::open_lock_file()) {
    std::string path = host::resolve(host::kLockFile);
    if (!fd_.valid()) {
        format_message("Can not open alert lock %s (%s), going on without it \n", path.c_str(),
                       std::strerror(errno));
        return;
    }
    auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_bound_ms());
    for (int pause = 1; lock_reg(fd_.get(), F_SETLK64, F_WRLCK, 0, SEEK_SET, 0) != 0;
         pause = pause < 20 ? pause * 2 : 20) {
        if (errno != EINTR && errno != EAGAIN && errno != EACCES) {
            format_message("Can not lock %s (%s), going on without it \n", path.c_str(),
                           std::strerror(errno));
            return;
        }
        if (std::chrono::steady_clock::now() >= bound) {
            format_message("Alert lock %s still held after %d ms, going on without it \n", path.c_str(),
                           lock_wait_bound_ms());
            return;
        }
        pause_ms(pause);
    }
    held_ = true;
}

AlertLock::~AlertLock() {
    if (held_)
        lock_reg(fd_.get(), F_SETLK64, F_UNLCK, 0, SEEK_SET, 0);
}

} // namespace nasalert
