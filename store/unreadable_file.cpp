// Keeping an unparsable alert file aside before a write replaces it.
//
// The reader remembers the identity (device, inode, size, modification
// time) of the last file it failed to parse. Every write of the library
// follows a read in the same call, so a write that is about to replace an
// unparsable file finds it remembered; the identity check makes sure that
// what is kept is that very file and not one that another process wrote
// since. A write with nothing remembered costs nothing extra.
#include "store/unreadable_file.h"
#include "diag/debug_channel.h"
#include "host/host.h"
#include "store/alert_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace nasalert {

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec mtime = {};
    bool known = false;
};

FileIdentity remembered;

FileIdentity identity_of(const struct stat &st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.known = true;
    return id;
}

bool same_file(const FileIdentity &a, const FileIdentity &b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The whole content, written to the new file, flushed and renamed into
// place; the first step that fails says why.
host::FileStatus copy_whole(int from, const std::string &to_host_path) {
    std::string content;
    if (int error = host::read_all(from, content); error != 0)
        return host::FileStatus::failed("read", error);
    host::ReplacementFile copy(to_host_path);
    if (!copy.ok())
        return copy.status();
    copy.write(content.data(), content.size());
    return copy.commit();
}

// Opens into `current` the file at the path when it is still the one the
// reader failed to parse; `current` stays invalid when the path holds no
// file or another one. A file that is there but cannot be looked at is a
// failure: it may be that very file.
host::FileStatus open_remembered(const char *fixed_path, host::Fd &current) {
    current = host::open_read(fixed_path);
    if (!current.valid())
        return errno == ENOENT ? host::FileStatus() : host::FileStatus::failed("open", errno);
    struct stat st;
    if (host::fstat_of(current.get(), st) != 0)
        return host::FileStatus::failed("stat", errno);
    if (!same_file(identity_of(st), remembered))
        current = host::Fd();
    return {};
}

void report_not_kept(const char *fixed_path, const std::string &kept, const host::FileStatus &status) {
    format_message("Could not keep unreadable alert file %s as %s (%s: %s), it is left as it was \n",
                   host::resolve(fixed_path).c_str(), host::resolve(kept).c_str(), status.step,
                   std::strerror(status.error));
}

} // namespace

std::string unreadable_name_of(const std::string &path) {
    return path + ".unreadable";
}

void remember_unreadable(const struct stat &st) {
    remembered = identity_of(st);
}

// What was remembered is forgotten only once it is kept: a write that could
// not keep it leaves the file, and the next write tries again.
host::FileStatus keep_unreadable_aside(const char *fixed_path) {
    if (!remembered.known)
        return {};
    std::string kept = unreadable_name_of(fixed_path);
    host::Fd current;
    host::FileStatus status = open_remembered(fixed_path, current);
    if (status.ok() && current.valid())
        status = copy_whole(current.get(), host::resolve(kept));
    if (!status.ok()) {
        report_not_kept(fixed_path, kept, status);
        return status;
    }
    if (current.valid()) {
        remembered = FileIdentity();
        format_message("Unreadable alert file kept as %s \n", kept.c_str());
    }
    return status;
}

} // namespace nasalert
