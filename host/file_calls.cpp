// The file-system calls of a development build, each of which a test can
// make fail: counted in order while a test watches, and the one it names
// failed the way it asks.
#include "host/file_calls.h"
#include "host/testing.h"

#ifdef NASALERT_ROOT_OVERRIDE
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace nasalert {

namespace {

using testing::FileFault;

// What the call about to be made must do instead of its plain work.
struct Injection {
    int error_before = 0;   // fail it with this errno without making it
    bool eio_after = false; // make it, then report EIO
    bool shorten = false;   // move half the bytes
};

// Tested before the mutex is taken, so calls cost no lock while no test watches. The relaxed order
// is enough because the plan itself is only touched under plan_mutex.
std::atomic<bool> watching{false};
std::mutex plan_mutex;
// Counted from 1. Zero or less lets calls be recorded without failing one.
int failing_call = 0;
bool failing_on = false; // every call after it fails too
FileFault planned = FileFault::none;
bool fault_made = false;
// Its size is also the call counter, so clearing it restarts the numbering at 1.
std::vector<std::string> calls_made;
// How many Reporting guards are alive on this thread. A count lets guards nest, and being per
// thread it leaves calls made by other threads counted.
thread_local int reporting = 0;

int error_of(FileFault fault) {
    switch (fault) {
    case FileFault::eio:
        return EIO;
    case FileFault::enospc:
        return ENOSPC;
    case FileFault::edquot:
        return EDQUOT;
    case FileFault::efbig:
        return EFBIG;
    case FileFault::erofs:
        return EROFS;
    case FileFault::eintr:
        return EINTR;
    // Kinds with no errno of their own give 0, which the wrappers read as "make the call".
    default:
        return 0;
    }
}

// `size` is what a read or write asks to move; -1 for other calls.
Injection next_call(const char *name, long size = -1) {
    if (!watching.load(std::memory_order_relaxed) || reporting > 0)
        return {};
    // One lock covers both the numbering and the decision, so two threads can't get the same
    // number. The name is recorded even when the call is then failed unmade.
    std::lock_guard<std::mutex> hold(plan_mutex);
    calls_made.emplace_back(name);
    int number = static_cast<int>(calls_made.size());
    // With failing_call 3, only the third call is hit; with failing_on also set, the third, fourth
    // and all later ones are.
    if (failing_call <= 0 || (number != failing_call && !(failing_on && number > failing_call)))
        return {};
    Injection injection;
    if (planned == FileFault::done_but_eio)
        injection.eio_after = true;
    else if (planned == FileFault::short_transfer)
        injection.shorten = size >= 2;
    else
        injection.error_before = error_of(planned);
    // Stays set once a fault is handed out. A short transfer planned for a one-byte read leaves it
    // false, as nothing was changed.
    fault_made = fault_made || injection.eio_after || injection.shorten || injection.error_before != 0;
    return injection;
}

int failed(int error) {
    errno = error;
    return -1;
}

// A call that returns 0 or -1.
template <typename Call> int status_call(const char *name, Call call) {
    Injection injection = next_call(name);
    if (injection.error_before != 0)
        return failed(injection.error_before);
    int result = call();
    // Only a success is turned into EIO; a call that failed by itself keeps its own errno.
    return injection.eio_after && result == 0 ? failed(EIO) : result;
}

// A call that makes a descriptor: one made and then reported lost is
// closed, as a caller that was told it failed would never close it.
template <typename Call> int descriptor_call(const char *name, Call call) {
    Injection injection = next_call(name);
    if (injection.error_before != 0)
        return failed(injection.error_before);
    int fd = call();
    // Closed directly through the C library, so this is not counted as a call. errno is set
    // afterwards because close may change it.
    if (injection.eio_after && fd >= 0) {
        ::close(fd);
        return failed(EIO);
    }
    return fd;
}

template <typename Call> ssize_t transfer_call(const char *name, std::size_t size, Call call) {
    Injection injection = next_call(name, static_cast<long>(size));
    if (injection.error_before != 0)
        return failed(injection.error_before);
    // A request for 4096 bytes becomes 2048, and one for 5 becomes 2. The caller gets a true count
    // of what moved.
    ssize_t moved = call(injection.shorten ? size / 2 : size);
    return injection.eio_after && moved >= 0 ? failed(EIO) : moved;
}

// A close releases the descriptor whatever it reports.
template <typename Call> int release_call(const char *name, Call call) {
    Injection injection = next_call(name);
    // Made before the planned error is looked at, unlike in the other wrappers: the caller won't
    // close again, so skipping it would leak the descriptor.
    int result = call();
    if (injection.error_before != 0)
        return failed(injection.error_before);
    return injection.eio_after && result == 0 ? failed(EIO) : result;
}

} // namespace

namespace testing {

void fail_file_call(int nth, FileFault fault) {
    std::lock_guard<std::mutex> hold(plan_mutex);
    failing_call = nth;
    failing_on = false;
    planned = fault;
    fault_made = false;
    calls_made.clear();
    watching.store(true, std::memory_order_relaxed);
}

void fail_file_calls_from(int nth, FileFault fault) {
    // This takes and releases plan_mutex itself, so the lock below must come after it. It also
    // clears failing_on, which is why that is set last.
    fail_file_call(nth, fault);
    std::lock_guard<std::mutex> hold(plan_mutex);
    failing_on = true;
}

// The recorded calls and fault_made are kept, so a test can still read them after stopping.
void stop_file_faults() {
    std::lock_guard<std::mutex> hold(plan_mutex);
    watching.store(false, std::memory_order_relaxed);
    failing_call = 0;
    planned = FileFault::none;
}

std::vector<std::string> file_calls_made() {
    std::lock_guard<std::mutex> hold(plan_mutex);
    return calls_made;
}

bool file_fault_made() {
    std::lock_guard<std::mutex> hold(plan_mutex);
    return fault_made;
}

} // namespace testing

namespace host::sys {

int open(const char *path, int flags, mode_t mode) {
    // The leading :: is needed: a plain open would find this function and recurse.
    return descriptor_call("open", [&] { return ::open(path, flags, mode); });
}

int mkostemps(char *name, int suffix_length, int flags) {
    // An error injected beforehand leaves the X characters in the template, while done_but_eio
    // leaves a real name and its file on disk. remove_if_made tells the two apart by this.
    return descriptor_call("mkostemps", [&] { return ::mkostemps(name, suffix_length, flags); });
}

ssize_t read(int fd, void *data, std::size_t size) {
    return transfer_call("read", size, [&](std::size_t n) { return ::read(fd, data, n); });
}

ssize_t write(int fd, const void *data, std::size_t size) {
    return transfer_call("write", size, [&](std::size_t n) { return ::write(fd, data, n); });
}

ssize_t pread(int fd, void *data, std::size_t size, off_t offset) {
    return transfer_call("pread", size, [&](std::size_t n) { return ::pread(fd, data, n, offset); });
}

ssize_t pwrite(int fd, const void *data, std::size_t size, off_t offset) {
    return transfer_call("pwrite", size, [&](std::size_t n) { return ::pwrite(fd, data, n, offset); });
}

int fstat(int fd, struct stat *st) {
    return status_call("fstat", [&] { return ::fstat(fd, st); });
}

int stat(const char *path, struct stat *st) {
    return status_call("stat", [&] { return ::stat(path, st); });
}

int lstat(const char *path, struct stat *st) {
    return status_call("lstat", [&] { return ::lstat(path, st); });
}

int access(const char *path, int how) {
    return status_call("access", [&] { return ::access(path, how); });
}

int fchmod(int fd, mode_t mode) {
    return status_call("fchmod", [&] { return ::fchmod(fd, mode); });
}

int fsync(int fd) {
    return status_call("fsync", [&] { return ::fsync(fd); });
}

int close(int fd) {
    return release_call("close", [&] { return ::close(fd); });
}

int rename(const char *from, const char *to) {
    // With done_but_eio the name has already moved when EIO is reported, the case
    // rename_into_place settles by comparing device and inode.
    return status_call("rename", [&] { return ::rename(from, to); });
}

int link(const char *from, const char *to) {
    return status_call("link", [&] { return ::link(from, to); });
}

int unlink(const char *path) {
    return status_call("unlink", [&] { return ::unlink(path); });
}

int unlinkat(int dir, const char *name, int flags) {
    return status_call("unlinkat", [&] { return ::unlinkat(dir, name, flags); });
}

int mkdir(const char *path, mode_t mode) {
    return status_call("mkdir", [&] { return ::mkdir(path, mode); });
}

int fcntl_lock(int fd, int command, struct flock64 *lock) {
    // Recorded as "fcntl", not under this function's name.
    return status_call("fcntl", [&] { return ::fcntl(fd, command, lock); });
}

// Written out because failure here is null, not the -1 that the templates return.
DIR *opendir(const char *path) {
    Injection injection = next_call("opendir");
    if (injection.error_before != 0) {
        errno = injection.error_before;
        return nullptr;
    }
    DIR *dir = ::opendir(path);
    if (injection.eio_after && dir != nullptr) {
        ::closedir(dir);
        errno = EIO;
        return nullptr;
    }
    return dir;
}

struct dirent *readdir(DIR *dir) {
    Injection injection = next_call("readdir");
    if (injection.error_before != 0) {
        errno = injection.error_before;
        return nullptr;
    }
    struct dirent *entry = ::readdir(dir);
    // The entry read is lost to the caller, since the stream has moved past it. At the end of the
    // directory null is returned without setting EIO.
    if (injection.eio_after && entry != nullptr) {
        errno = EIO;
        return nullptr;
    }
    return entry;
}

int closedir(DIR *dir) {
    return release_call("closedir", [&] { return ::closedir(dir); });
}

Reporting::Reporting() {
    ++reporting;
}

Reporting::~Reporting() {
    // Must run on the thread that built the guard, since the count is per thread.
    --reporting;
}

} // namespace host::sys

} // namespace nasalert
#endif
