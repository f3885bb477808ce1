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

int read_all(int fd, std::string &content) {
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        content.append(buf, static_cast<std::size_t>(n));
    }
}

Fd open_read_nofollow(const std::string &host_path) {
    return open_path(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

Fd open_append(const std::string &host_path) {
    return open_path(host_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
}

// Appending changes nothing on a terminal, and keeps every message when the
// console is a plain file (a development root).
Fd open_console() {
    return open_path(resolve(kConsole), O_WRONLY | O_NOCTTY | O_APPEND);
}

Fd open_lock_file() {
    return open_path(resolve(kLockFile), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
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

ReplacementFile::ReplacementFile(std::string target_host_path) : target_(std::move(target_host_path)) {
    // One temporary name per process: a stale one left by a killed writer of
    // the same process id is simply truncated and reused.
    temp_ = target_ + "." + std::to_string(::getpid()) + ".tmp";
    fd_ = open_path(temp_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (!fd_.valid())
        status_ = FileStatus::failed("create", errno);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && fd_.valid())
        ::unlink(temp_.c_str());
}

namespace {

void sync_directory_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    Fd d = open_path(dir, O_RDONLY | O_DIRECTORY);
    if (d.valid())
        ::fsync(d.get());
}

// The process id in a temporary name "<base>.<pid>.tmp", or 0.
pid_t writer_of(const std::string &name, const std::string &base) {
    const std::string suffix = ".tmp";
    if (name.size() <= base.size() + 1 + suffix.size() || name.compare(0, base.size() + 1, base + ".") != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return 0;
    return static_cast<pid_t>(std::stol(digits));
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
        pid_t pid = writer_of(entry->d_name, base);
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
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
    sync_directory_of(target_);
    remove_stale_temporaries(target_);
    return status;
}

bool rename_file(const std::string &from, const std::string &to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace nasalert::host
