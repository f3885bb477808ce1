// Keeping an unparsable alert file aside before a write replaces it.
//
// The reader remembers that it failed to parse a file and, where it can,
// that file's identity (device, inode, size, modification time). Every
// write of the library follows a read in the same call, so a write that is
// about to replace an unparsable file finds it remembered; the identity
// check makes sure that what is kept is that very file and not one that
// another process wrote since. Without an identity, whatever file stands
// at the path is kept: an extra copy costs less than a lost one. Each copy
// takes the first free name of its own and is linked in, so no copy ever
// replaces another. A write with nothing remembered costs nothing extra.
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

// The unparsable file the reader found, if any: where, and when its status
// could be had, which file it was.
struct Unparsable {
    bool found = false;
    std::string host_path;
    FileIdentity identity;
};

Unparsable remembered;

// As many copies as an appliance could gather in its life; past that a
// copy fails rather than search on.
constexpr unsigned kMostCopies = 1000;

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

// Whether the file now at the path, of status `st`, is the one to keep: the
// one the reader found, or whatever stands at the path it was found at when
// it is not known which file that was (it may be that very one).
bool to_be_kept(const std::string &host_path, const struct stat &st) {
    if (!remembered.identity.known)
        return host_path == remembered.host_path;
    return same_file(identity_of(st), remembered.identity);
}

// The whole content, kept under the first free name with the alert file's
// mode; the first step that fails says why.
host::FileStatus copy_whole(const char *fixed_path, int from, unsigned &taken) {
    std::string content;
    if (int error = host::read_all(from, content); error != 0)
        return host::FileStatus::failed("read", error);
    std::string host_path = host::resolve(fixed_path);
    host::ReplacementFile copy(host_path);
    if (!copy.ok())
        return copy.status();
    copy.write(content.data(), content.size());
    return copy.commit_new([&](unsigned n) { return unreadable_name_of(host_path, n); }, kMostCopies, taken);
}

// Opens into `current` the file at the path when it is the one to keep;
// `current` stays invalid when the path holds no file or another one. A
// file that is there but cannot be looked at is a failure: it may be that
// very file.
host::FileStatus open_remembered(const char *fixed_path, host::Fd &current) {
    current = host::open_read(fixed_path);
    if (!current.valid())
        return errno == ENOENT ? host::FileStatus() : host::FileStatus::failed("open", errno);
    struct stat st;
    if (host::fstat_of(current.get(), st) != 0)
        return host::FileStatus::failed("stat", errno);
    if (!to_be_kept(host::resolve(fixed_path), st))
        current = host::Fd();
    return {};
}

void report_not_kept(const char *fixed_path, const host::FileStatus &status) {
    format_message("Could not keep unreadable alert file %s as %s (%s: %s), it is left as it was \n",
                   host::resolve(fixed_path).c_str(), unreadable_name_of(host::resolve(fixed_path)).c_str(),
                   status.step, std::strerror(status.error));
}

} // namespace

std::string unreadable_name_of(const std::string &path, unsigned n) {
    std::string name = path + ".unreadable";
    return n == 0 ? name : name + "." + std::to_string(n);
}

void remember_unparsable(const char *fixed_path, int fd) {
    struct stat st;
    remembered.found = true;
    remembered.host_path = host::resolve(fixed_path);
    remembered.identity = host::fstat_of(fd, st) == 0 ? identity_of(st) : FileIdentity();
}

// What was remembered is forgotten only once it is kept: a write that could
// not keep it leaves the file, and the next write tries again.
host::FileStatus keep_unreadable_aside(const char *fixed_path) {
    if (!remembered.found)
        return {};
    host::Fd current;
    unsigned taken = 0;
    host::FileStatus status = open_remembered(fixed_path, current);
    if (status.ok() && current.valid())
        status = copy_whole(fixed_path, current.get(), taken);
    if (!status.ok()) {
        report_not_kept(fixed_path, status);
        return status;
    }
    if (current.valid()) {
        remembered = Unparsable();
        format_message("Unreadable alert file kept as %s \n", unreadable_name_of(fixed_path, taken).c_str());
    }
    return status;
}

} // namespace nasalert
