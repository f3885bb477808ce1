// Files: every descriptor the library opens is close-on-exec.
#include "host/file_calls.h"
#include "host/host.h"

#include "host/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nasalert::host {

// Linux releases the descriptor before anything that close may report, an
// interruption included: it is never closed twice.
int close_descriptor(int fd) {
    return sys::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

Fd &Fd::operator=(Fd &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            close_descriptor(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0)
        close_descriptor(fd_);
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

// Makes the call again for as long as a signal interrupts it.
template <typename Call> auto again_if_interrupted(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

Fd open_path(const std::string &path, int flags, mode_t mode = 0) {
    return Fd(again_if_interrupted([&] { return sys::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

int stat_at(const std::string &path, struct stat &st) {
    return again_if_interrupted([&] { return sys::stat(path.c_str(), &st); });
}

} // namespace

int fstat_of(int fd, struct stat &st) {
    return again_if_interrupted([&] { return sys::fstat(fd, &st); });
}

Fd open_read(std::string_view fixed_path) {
    return open_path(resolve(fixed_path), O_RDONLY);
}

// Reads straight into the string, a little past the size the file has now
// so that its end shows without another round: no buffer on the caller's
// stack, which may be a small one.
int read_all(int fd, std::string &content) {
    constexpr std::size_t kChunk = 4096;
    struct stat st;
    std::size_t expected = 0;
    if (fstat_of(fd, st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        expected = static_cast<std::size_t>(st.st_size);
    std::size_t room = expected + 1 > kChunk ? expected + 1 : kChunk;
    while (true) {
        std::size_t start = content.size();
        content.resize(start + room);
        ssize_t n = sys::read(fd, &content[start], room);
        int error = n < 0 ? errno : 0;
        content.resize(start + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (error == EINTR)
            continue;
        if (error != 0)
            return error;
        if (n == 0)
            return 0;
        room = kChunk;
    }
}

Fd open_read_nofollow(const std::string &host_path) {
    return open_path(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

namespace {

bool owned_by_root_or_us(const struct stat &st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// The opened file, or an invalid one with errno naming what is wrong with
// it: EINVAL for a file that is not a regular one, EPERM for one that
// another user owns or may write.
Fd checked(Fd fd) {
    struct stat st;
    if (!fd.valid())
        return fd;
    if (fstat_of(fd.get(), st) != 0)
        return Fd();
    int error = 0;
    if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (!owned_by_root_or_us(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        error = EPERM;
    if (error == 0)
        return fd;
    fd = Fd();
    errno = error;
    return fd;
}

} // namespace

// A second name is a hard link that another user may have made, in a
// world-writable directory, to a file of root's: appending there would
// write into that file. The name must be the file's only one.
Fd open_debug_file(const std::string &host_path) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
    Fd fd = checked(open_path(host_path, flags, 0600));
    struct stat st;
    if (fd.valid() && (fstat_of(fd.get(), st) != 0 || st.st_nlink != 1)) {
        fd = Fd();
        errno = EPERM;
    }
    return fd;
}

// Appending changes nothing on a terminal, and keeps every message when the
// console is a plain file (a development root).
Fd open_console() {
    return open_path(resolve(kConsole), O_WRONLY | O_NOCTTY | O_APPEND);
}

bool names_file(std::string_view fixed_path, int fd) {
    struct stat opened, named;
    return fstat_of(fd, opened) == 0 && sys::lstat(resolve(fixed_path).c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool exists(std::string_view fixed_path) {
    return sys::access(resolve(fixed_path).c_str(), F_OK) == 0;
}

bool readable(std::string_view fixed_path) {
    return sys::access(resolve(fixed_path).c_str(), R_OK) == 0;
}

bool write_all(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = sys::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

constexpr char kTempSuffix[] = ".tmp";
constexpr std::size_t kTempSuffixLength = sizeof kTempSuffix - 1;
constexpr std::size_t kTempRandomLength = 6;

} // namespace

namespace {

// Temporary files of this process that could not be removed: the next
// replacement tries again.
std::mutex left_behind_mutex;
std::vector<std::string> left_behind;

void remove_temporary(const std::string &name) {
    if (again_if_interrupted([&] { return sys::unlink(name.c_str()); }) == 0 || errno == ENOENT)
        return;
    report("Can not remove temporary file %.512s (%s), the next write tries again \n", name.c_str(),
           std::strerror(errno));
    const std::lock_guard<std::mutex> hold(left_behind_mutex);
    left_behind.push_back(name);
}

void remove_left_behind() {
    std::vector<std::string> names;
    {
        const std::lock_guard<std::mutex> hold(left_behind_mutex);
        names.swap(left_behind);
    }
    for (const std::string &name : names)
        remove_temporary(name);
}

// mkostemps leaves in the template the last name it tried. A call that
// reports a failure may still have made that file (a lost reply); nobody
// else chooses the name (it carries this process's id and six random
// characters), so it is removed. EEXIST says every name tried was taken.
void remove_if_made(const std::string &name, int error) {
    std::size_t random = name.size() - kTempSuffixLength - kTempRandomLength;
    if (error != EEXIST && name.compare(random, kTempRandomLength, std::string(kTempRandomLength, 'X')) != 0)
        remove_temporary(name);
}

// The mode of a file that the replacement takes over: that of the file at
// the name, or `new_mode` when there is none (or it is no regular file).
// False when the name cannot be looked at.
bool mode_to_keep(const std::string &target, mode_t new_mode, mode_t &mode, FileStatus &status) {
    struct stat st;
    mode = new_mode;
    if (stat_at(target, st) == 0) {
        if (S_ISREG(st.st_mode))
            mode = st.st_mode & 0777;
        return true;
    }
    if (errno == ENOENT)
        return true;
    status = FileStatus::failed("stat", errno);
    return false;
}

} // namespace

// The name is made unique by mkostemps, which creates the file with
// O_CREAT | O_EXCL: nothing planted at a predictable name is ever opened,
// and threads of one process each get their own file.
ReplacementFile::ReplacementFile(std::string target_host_path, mode_t new_mode)
    : target_(std::move(target_host_path)) {
    remove_left_behind();
    mode_t mode;
    if (!mode_to_keep(target_, new_mode, mode, status_))
        return;
    std::string pattern =
        target_ + "." + std::to_string(::getpid()) + "." + std::string(kTempRandomLength, 'X') + kTempSuffix;
    std::string name;
    int fd;
    do {
        name = pattern;
        fd = sys::mkostemps(name.data(), static_cast<int>(kTempSuffixLength), O_CLOEXEC | O_NOFOLLOW);
        int error = fd < 0 ? errno : 0;
        if (fd < 0)
            remove_if_made(name, error);
        errno = error;
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status_ = FileStatus::failed("create", errno);
        return;
    }
    fd_ = Fd(fd);
    temp_ = name;
    if (again_if_interrupted([&] { return sys::fchmod(fd, mode); }) != 0) {
        status_ = FileStatus::failed("create", errno);
        discard();
    }
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && !temp_.empty())
        discard();
}

void ReplacementFile::discard() {
    fd_ = Fd();
    remove_temporary(temp_);
    temp_.clear();
}

// One loop for the whole content: a short write goes on from where it
// stopped, an interrupted one starts again.
FileStatus ReplacementFile::write(const void *data, std::size_t size) {
    if (!fd_.valid())
        return status_.ok() ? FileStatus::failed("create", EBADF) : status_;
    const char *p = static_cast<const char *>(data);
    while (size > 0 && status_.ok()) {
        ssize_t n = sys::write(fd_.get(), p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that moves nothing would be asked again for ever.
            status_ = FileStatus::failed("write", n < 0 ? errno : EIO);
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::size_t>(n);
    }
    return status_;
}

namespace {

bool all_digits(const std::string &text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The writer named by a temporary name: "<base>.<pid>.<random>.tmp", or
// the "<base>.<pid>.tmp" of earlier versions of the library (`old_form`).
struct TempName {
    pid_t pid = 0; // 0: not a temporary name
    bool old_form = false;
};

TempName writer_of(const std::string &name, const std::string &base) {
    if (name.size() <= base.size() + 1 + kTempSuffixLength ||
        name.compare(0, base.size() + 1, base + ".") != 0 ||
        name.compare(name.size() - kTempSuffixLength, kTempSuffixLength, kTempSuffix) != 0)
        return {};
    std::string middle = name.substr(base.size() + 1, name.size() - base.size() - 1 - kTempSuffixLength);
    std::string::size_type dot = middle.find('.');
    if (dot != std::string::npos && middle.size() - dot - 1 != kTempRandomLength)
        return {};
    if (dot != std::string::npos)
        middle.resize(dot);
    if (!all_digits(middle))
        return {};
    return {static_cast<pid_t>(std::stol(middle)), dot == std::string::npos};
}

// A temporary whose writer is gone, or one of the old form under this
// process's id, which this process never makes.
bool stale(const TempName &temp) {
    if (temp.pid <= 0)
        return false;
    if (temp.pid == ::getpid())
        return temp.old_form;
    return ::kill(temp.pid, 0) != 0 && errno == ESRCH;
}

// Temporaries of writers that were killed before they could rename theirs
// would pile up; those whose process is gone are removed.
void remove_stale_temporaries(const std::string &target) {
    std::string::size_type slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR *d = sys::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent *entry = sys::readdir(d)) {
        if (stale(writer_of(entry->d_name, base)))
            sys::unlinkat(::dirfd(d), entry->d_name, 0);
    }
    sys::closedir(d);
}

} // namespace

// The file is flushed, then checked to hold exactly what was written (a
// file system that kept less without saying so does not get it renamed in).
FileStatus ReplacementFile::flush_and_check(struct stat &made) {
    if (again_if_interrupted([&] { return sys::fsync(fd_.get()); }) != 0)
        return FileStatus::failed("flush", errno);
    if (fstat_of(fd_.get(), made) != 0)
        return FileStatus::failed("check", errno);
    if (made.st_size < 0 || static_cast<std::size_t>(made.st_size) != written_)
        return FileStatus::failed("check", EIO);
    int closed = close_descriptor(fd_.release());
    return closed == 0 ? FileStatus() : FileStatus::failed("close", closed);
}

// A rename can take effect and still report an error (a reply lost on the
// way back): the name then leads to the file made, which is what counts.
FileStatus ReplacementFile::rename_into_place(const struct stat &made) {
    if (again_if_interrupted([&] { return sys::rename(temp_.c_str(), target_.c_str()); }) == 0)
        return {};
    int error = errno;
    struct stat named;
    if (sys::lstat(target_.c_str(), &named) == 0 && named.st_dev == made.st_dev &&
        named.st_ino == made.st_ino)
        return {};
    return FileStatus::failed("rename", error);
}

FileStatus ReplacementFile::commit() {
    if (!fd_.valid())
        return status_.ok() ? FileStatus::failed("create", EBADF) : status_;
    struct stat made;
    FileStatus status = status_;
    if (status.ok())
        status = flush_and_check(made);
    if (status.ok())
        status = rename_into_place(made);
    if (!status.ok()) {
        discard();
        return status;
    }
    committed_ = true;
    remove_stale_temporaries(target_);
    return status;
}

namespace {

// A link can take effect and still report an error: the name then leads
// to the file made. EEXIST alone says the name is taken.
FileStatus link_first_free(const std::string &temp, const struct stat &made,
                           const std::function<std::string(unsigned)> &name_of, unsigned names,
                           unsigned &taken) {
    for (unsigned n = 0; n < names; ++n) {
        std::string name = name_of(n);
        if (again_if_interrupted([&] { return sys::link(temp.c_str(), name.c_str()); }) == 0) {
            taken = n;
            return {};
        }
        int error = errno;
        struct stat named;
        if (error != EEXIST && sys::lstat(name.c_str(), &named) == 0 && named.st_dev == made.st_dev &&
            named.st_ino == made.st_ino) {
            taken = n;
            return {};
        }
        if (error != EEXIST)
            return FileStatus::failed("link", error);
    }
    return FileStatus::failed("link", EEXIST);
}

FileStatus flush_directory_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    Fd fd = open_path(dir, O_RDONLY | O_DIRECTORY);
    if (!fd.valid())
        return FileStatus::failed("flush directory", errno);
    if (again_if_interrupted([&] { return sys::fsync(fd.get()); }) != 0)
        return FileStatus::failed("flush directory", errno);
    return {};
}

} // namespace

FileStatus ReplacementFile::commit_new(const std::function<std::string(unsigned)> &name_of, unsigned names,
                                       unsigned &taken) {
    if (!fd_.valid())
        return status_.ok() ? FileStatus::failed("create", EBADF) : status_;
    struct stat made;
    FileStatus status = status_;
    if (status.ok())
        status = flush_and_check(made);
    if (status.ok())
        status = link_first_free(temp_, made, name_of, names, taken);
    discard();
    if (status.ok())
        status = flush_directory_of(target_);
    return status;
}

bool rename_file(const std::string &from, const std::string &to) {
    return again_if_interrupted([&] { return sys::rename(from.c_str(), to.c_str()); }) == 0;
}

} // namespace nasalert::host
