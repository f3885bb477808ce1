// The lock files: opening them where any user may create, and the record
// locks taken on them.
#include "host/lock_file.h"
#include "host/file_calls.h"
#include "host/host.h"
#include "host/report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

std::atomic<bool> per_process_locks{false};

struct flock range(short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// Runs the description-lock command, or its classic counterpart once the
// kernel has refused description locks.
int lock_command(int fd, int description_cmd, int classic_cmd, struct flock &lock) {
    if (!per_process_locks.load(std::memory_order_relaxed)) {
        int result = ::fcntl(fd, description_cmd, &lock);
        if (result == 0 || errno != EINVAL)
            return result;
        per_process_locks.store(true, std::memory_order_relaxed);
    }
    lock.l_pid = 0;
    return ::fcntl(fd, classic_cmd, &lock);
}

void pause_ms(int ms) {
    struct timespec pause = {0, ms * 1000000L};
    ::nanosleep(&pause, nullptr);
}

long elapsed_ms(const struct timespec &since) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

} // namespace

int set_record_lock(int fd, short type, off_t start, off_t length) {
    struct flock lock = range(type, start, length);
    int result;
    do
        result = lock_command(fd, F_OFD_SETLK, F_SETLK, lock);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return 0;
    return errno == EACCES ? EAGAIN : errno;
}

bool find_record_lock(int fd, short type, off_t start, off_t length, struct flock &conflict) {
    conflict = range(type, start, length);
    return lock_command(fd, F_OFD_GETLK, F_GETLK, conflict) == 0;
}

bool record_locks_are_per_process() {
    return per_process_locks.load(std::memory_order_relaxed);
}

int set_record_lock_within(int fd, short type, int bound_ms) {
    constexpr int kTryEveryMs = 5;
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int error;
    while ((error = set_record_lock(fd, type, 0, 0)) == EAGAIN && elapsed_ms(start) < bound_ms)
        pause_ms(kTryEveryMs);
    return error;
}

namespace {

constexpr int kOpenFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kLockMode = 0600;

// Another process of root's replacing the same thing, or a planter racing
// each replacement, can use up a round; only one that wins every round
// makes the open fail.
constexpr int kRounds = 16;

int open_at(const std::string &path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = sys::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int lstat_at(const std::string &path, struct stat &st) {
    int result;
    do
        result = sys::lstat(path.c_str(), &st);
    while (result != 0 && errno == EINTR);
    return result;
}

std::string directory_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// A lock file as the library makes it: a regular file with one name, of
// mode 0600, owned by root or the effective user, so that no other user
// can open it to hold a lock on it.
bool proper(const struct stat &st) {
    return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) && st.st_nlink == 1 &&
           (st.st_mode & 07777) == kLockMode;
}

// The lock directory, made as the system makes it (anyone may create in
// it, nobody may remove another's files) when missing, by a process that
// may.
void make_lock_directory(const std::string &dir) {
    if (sys::mkdir(dir.c_str(), 01777) != 0)
        return;
    int made = open_at(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (made >= 0) {
        sys::fchmod(made, 01777);
        sys::close(made);
    }
}

// A new lock file under a unique name beside the lock file, locked by this
// process so that nobody holds it before its replacement is done; -1 when
// it cannot be made.
int make_fresh_file(std::string &name) {
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    int error = sys::fchmod(fd, kLockMode) != 0 ? errno : set_record_lock(fd, F_WRLCK, 0, 0);
    if (error == 0)
        return fd;
    sys::close(fd);
    sys::unlink(name.c_str());
    errno = error;
    return -1;
}

// What was displaced from the lock file's name, now at `aside`. A
// directory (which may hold anything) stays there, moved aside. A regular
// file goes once no writer holds it: a holder that was inside when it lost
// the name has ended, and any later one finds it no longer has the name.
// Another user's read lock does not delay this. False (errno EAGAIN) when a
// writer kept it past the bound.
bool dispose_of(const std::string &aside, const std::string &path) {
    struct stat st;
    if (lstat_at(aside, st) != 0)
        return true;
    if (S_ISDIR(st.st_mode)) {
        report("Moved a directory at %.512s aside to %.512s \n", path.c_str(), aside.c_str());
        return true;
    }
    int error = 0;
    if (S_ISREG(st.st_mode)) {
        int fd = open_at(aside, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        error = fd < 0 ? 0 : set_record_lock_within(fd, F_RDLCK, lock_wait_bound_ms());
        if (fd >= 0)
            sys::close(fd);
    }
    if (error != 0) {
        errno = error;
        return false;
    }
    sys::unlink(aside.c_str());
    return true;
}

// Replaces whatever is at the name with a new file, in one step: the two
// names are exchanged, so at no moment is the name free for a planter, and
// what was displaced is then dealt with under the name it was given. True
// when the name should be looked at again; false with errno.
bool replace(const std::string &path) {
    std::string fresh = path + ".XXXXXX";
    int fd = make_fresh_file(fresh);
    if (fd < 0)
        return false;
    bool done = true;
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        // Nothing there any more: the name is taken only if still free.
        if (errno != ENOENT ||
            ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
            done = errno == ENOENT || errno == EEXIST;
        int error = errno;
        sys::unlink(fresh.c_str());
        errno = error;
    } else if (!dispose_of(fresh, path)) {
        // Its holder is stuck: it gets its name back, and the new file goes.
        int error = errno;
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
        sys::unlink(fresh.c_str());
        errno = error;
        done = false;
    }
    int error = errno;
    sys::close(fd);
    errno = error;
    return done;
}

// An error of open() that speaks of the thing at the name (a directory, a
// link, a FIFO without a reader, another user's file in a directory that
// keeps root from creating over it), not of the opener's state.
bool refused_for_its_kind(int error) {
    return error == EISDIR || error == ELOOP || error == ENXIO || error == ETXTBSY ||
           (error == EACCES && ::geteuid() == 0);
}

// One look at the name: the opened lock file (>= 0), -1 with errno when it
// cannot be had, or -2 when what was there has been replaced and the name
// should be opened again.
int open_once(const std::string &path) {
    int fd = open_at(path, kOpenFlags, kLockMode);
    if (fd < 0 && errno == ENOENT) {
        make_lock_directory(directory_of(path));
        fd = open_at(path, kOpenFlags, kLockMode);
    }
    int error = fd < 0 ? errno : 0;
    struct stat st;
    if (fd >= 0 ? fstat_of(fd, st) != 0 : lstat_at(path, st) != 0) {
        int look_error = errno;
        if (fd >= 0)
            sys::close(fd);
        if (fd < 0 && look_error == ENOENT && error != ENOENT)
            return -2; // what could not be opened has gone since
        errno = fd < 0 && look_error == ENOENT ? error : look_error;
        return -1;
    }
    if (proper(st) && fd >= 0)
        return fd;
    if (fd >= 0)
        sys::close(fd);
    if (proper(st)) { // nothing to replace: unless what could not be opened has gone since, fail
        errno = error;
        return refused_for_its_kind(error) ? -2 : -1;
    }
    if (::geteuid() != 0) {
        errno = S_ISREG(st.st_mode) ? EPERM : EINVAL;
        return -1;
    }
    if (replace(path))
        return -2;
    // A replacement that failed because the name has gone to something
    // else meanwhile: look again.
    int replace_error = errno;
    struct stat now;
    if (lstat_at(path, now) != 0 ? errno == ENOENT : now.st_ino != st.st_ino || now.st_dev != st.st_dev)
        return -2;
    errno = replace_error;
    return -1;
}

} // namespace

Fd open_lock_file(std::string_view fixed_path) {
    std::string path = resolve(fixed_path);
    for (int round = 0; round < kRounds; ++round) {
        int fd = open_once(path);
        if (fd != -2)
            return Fd(fd);
    }
    errno = EAGAIN;
    return Fd();
}

} // namespace nasalert::host
