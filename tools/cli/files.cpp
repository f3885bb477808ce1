// Writing files whole: the tool's one place for it.
#include "cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nasalert::cli {

bool write_all(int fd, std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
        // write may take only part of the text, so the loop goes on from what was accepted. An
        // empty text succeeds without a call.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in to give the caller a reason.
            errno = n == 0 ? EIO : errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// The errno of the first step that failed, or 0.
int write_flushed(int fd, std::string_view text, mode_t mode) {
    // The flush comes before the rename, so that the final name does not lead to data not yet on
    // disk. fchmod is needed because mkostemp creates the file with mode 0600, and it ignores the
    // umask.
    if (::fchmod(fd, mode) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace

void replace_file(const std::string &path, std::string_view text, mode_t mode) {
    std::string::size_type slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The same directory means the same file system, which rename needs to replace a file in one
    // step: "/a/b.json" gets "/a/.b.json.XXXXXX".
    std::string temp = directory + "." + name + ".XXXXXX";
    // mkostemp writes the chosen name into temp, which the rename and the unlink below then use.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        failure("cannot create a file beside " + path + ": " + std::strerror(errno));
    int error = write_flushed(fd, text, mode);
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        failure("cannot write " + path + ": " + std::strerror(error));
    }
}

} // namespace nasalert::cli
