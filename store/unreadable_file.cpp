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

bool copy_contents(int from, host::ReplacementFile &to) {
    std::string content;
    return host::read_all(from, content) == 0 && host::write_all(to.fd(), content.data(), content.size()) &&
           to.commit().ok();
}

} // namespace

std::string unreadable_name_of(const std::string &path) {
    return path + ".unreadable";
}

void remember_unreadable(const struct stat &st) {
    remembered = identity_of(st);
}

void keep_unreadable_aside(const char *fixed_path) {
    if (!remembered.known)
        return;
    host::Fd current = host::open_read(fixed_path);
    struct stat st;
    if (!current.valid() || ::fstat(current.get(), &st) != 0 || !same_file(identity_of(st), remembered))
        return;
    remembered = FileIdentity();
    std::string kept = unreadable_name_of(fixed_path);
    host::ReplacementFile copy(host::resolve(kept));
    if (copy.ok() && copy_contents(current.get(), copy))
        format_message("Unreadable alert file kept as %s \n", kept.c_str());
    else
        format_message("Could not keep unreadable alert file as %s \n", kept.c_str());
}

} // namespace nasalert
