// The file-system calls of the library. Every call on a file, a directory
// entry or a lock that the library makes passes through here, under the C
// library's own name and with its own contract (a result of -1 or null with
// errno set); the code above adds the retries and checks. A release build
// makes each one the C library's call itself, inline; a development build
// lets a test fail any one of them (host/testing.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace nasalert::host::sys {

#ifdef NASALERT_ROOT_OVERRIDE

int open(const char *path, int flags, mode_t mode);
int mkostemps(char *name, int suffix_length, int flags);
ssize_t read(int fd, void *data, std::size_t size);
ssize_t write(int fd, const void *data, std::size_t size);
ssize_t pread(int fd, void *data, std::size_t size, off_t offset);
ssize_t pwrite(int fd, const void *data, std::size_t size, off_t offset);
int fstat(int fd, struct stat *st);
int stat(const char *path, struct stat *st);
int lstat(const char *path, struct stat *st);
int access(const char *path, int how);
int fchmod(int fd, mode_t mode);
int fsync(int fd);
int close(int fd);
int rename(const char *from, const char *to);
int link(const char *from, const char *to);
int unlink(const char *path);
int unlinkat(int dir, const char *name, int flags);
int mkdir(const char *path, mode_t mode);
int fcntl_lock(int fd, int command, struct flock64 *lock);
DIR *opendir(const char *path);
struct dirent *readdir(DIR *dir);
int closedir(DIR *dir);

// The debug channel's own calls while it reports: a test that fails file
// calls reads what the channel says, so these are neither counted nor
// failed. (A lost message is the channel's own fault, tested apart.)
class Reporting {
  public:
    Reporting();
    ~Reporting();
    Reporting(const Reporting &) = delete;
    Reporting &operator=(const Reporting &) = delete;
};

#else

inline int open(const char *path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
inline int mkostemps(char *name, int suffix_length, int flags) {
    return ::mkostemps(name, suffix_length, flags);
}
inline ssize_t read(int fd, void *data, std::size_t size) {
    return ::read(fd, data, size);
}
inline ssize_t write(int fd, const void *data, std::size_t size) {
    return ::write(fd, data, size);
}
inline ssize_t pread(int fd, void *data, std::size_t size, off_t offset) {
    return ::pread(fd, data, size, offset);
}
inline ssize_t pwrite(int fd, const void *data, std::size_t size, off_t offset) {
    return ::pwrite(fd, data, size, offset);
}
inline int fstat(int fd, struct stat *st) {
    return ::fstat(fd, st);
}
inline int stat(const char *path, struct stat *st) {
    return ::stat(path, st);
}
inline int lstat(const char *path, struct stat *st) {
    return ::lstat(path, st);
}
inline int access(const char *path, int how) {
    return ::access(path, how);
}
inline int fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
inline int fsync(int fd) {
    return ::fsync(fd);
}
inline int close(int fd) {
    return ::close(fd);
}
inline int rename(const char *from, const char *to) {
    return ::rename(from, to);
}
inline int link(const char *from, const char *to) {
    return ::link(from, to);
}
inline int unlink(const char *path) {
    return ::unlink(path);
}
inline int unlinkat(int dir, const char *name, int flags) {
    return ::unlinkat(dir, name, flags);
}
inline int mkdir(const char *path, mode_t mode) {
    return ::mkdir(path, mode);
}
inline int fcntl_lock(int fd, int command, struct flock64 *lock) {
    return ::fcntl(fd, command, lock);
}
inline DIR *opendir(const char *path) {
    return ::opendir(path);
}
inline struct dirent *readdir(DIR *dir) {
    return ::readdir(dir);
}
inline int closedir(DIR *dir) {
    return ::closedir(dir);
}

class Reporting {
  public:
    Reporting() {} // user-provided: a guard that does nothing is no unused variable
    Reporting(const Reporting &) = delete;
    Reporting &operator=(const Reporting &) = delete;
};

#endif

} // namespace nasalert::host::sys
