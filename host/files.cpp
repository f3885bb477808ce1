// Files: every descriptor the library opens is close-on-exec.
#include "host/host.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nasalert::host {

Fd &Fd::operator=(Fd &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

Fd open_path(const std::string &path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

} // namespace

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
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        expected = static_cast<std::size_t>(st.st_size);
    std::size_t room = expected + 1 > kChunk ? expected + 1 : kChunk;
    while (true) {
        std::size_t start = content.size();
        content.resize(start + room);
        ssize_t n = ::read(fd, &content[start], room);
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
    if (::fstat(fd.get(), &st) != 0)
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
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || st.st_nlink != 1)) {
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
    return ::fstat(fd, &opened) == 0 && ::lstat(resolve(fixed_path).c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool exists(std::string_view fixed_path) {
    return ::access(resolve(fixed_path).c_str(), F_OK) == 0;
}

bool readable(std::string_view fixed_path) {
    return ::access(resolve(fixed_path).c_str(), R_OK) == 0;
}

bool write_all(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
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

// The name is made unique by mkostemps, which creates the file with
// O_CREAT | O_EXCL: nothing planted at a predictable name is ever opened,
// and threads of one process each get their own file.
ReplacementFile::ReplacementFile(std::string target_host_path) : target_(std::move(target_host_path)) {
    std::string name =
        target_ + "." + std::to_string(::getpid()) + "." + std::string(kTempRandomLength, 'X') + kTempSuffix;
    int fd = ::mkostemps(name.data(), static_cast<int>(kTempSuffixLength), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        status_ = FileStatus::failed("create", errno);
        return;
    }
    fd_ = Fd(fd);
    temp_ = name;
    if (::fchmod(fd, 0644) != 0) {
        status_ = FileStatus::failed("create", errno);
        ::unlink(temp_.c_str());
        fd_ = Fd();
    }
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && fd_.valid())
        ::unlink(temp_.c_str());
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
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent *entry = ::readdir(d)) {
        if (stale(writer_of(entry->d_name, base)))
            ::unlinkat(::dirfd(d), entry->d_name, 0);
    }
    ::closedir(d);
}

} // namespace

FileStatus ReplacementFile::commit() {
    if (!fd_.valid())
        return status_.ok() ? FileStatus::failed("create", EBADF) : status_;
    committed_ = true;
    FileStatus status;
    if (::fsync(fd_.get()) != 0)
        status = FileStatus::failed("flush", errno);
    if (::close(fd_.release()) != 0 && status.ok())
        status = FileStatus::failed("close", errno);
    if (status.ok() && ::rename(temp_.c_str(), target_.c_str()) != 0)
        status = FileStatus::failed("rename", errno);
    if (!status.ok()) {
        ::unlink(temp_.c_str());
        return status;
    }
    remove_stale_temporaries(target_);
    return status;
}

bool rename_file(const std::string &from, const std::string &to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace nasalert::host
