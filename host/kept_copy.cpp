// Keeping a copy of a file under a name of its own, never over another file.
#include "host/host.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

template <typename Call> int retried(Call call) {
    int result;
    do
        result = call();
    while (result != 0 && errno == EINTR);
    return result;
}

std::string directory_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The content in a new file of that mode beside `beside`, flushed, under a
// temporary name of the form the alert file's own temporaries take, so
// that one left by a writer that was killed is cleared as theirs are.
FileStatus write_temporary(const std::string &beside, std::string_view content, unsigned mode,
                           std::string &temp) {
    temp = beside + "." + std::to_string(::getpid()) + ".XXXXXX.tmp";
    int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        int error = errno;
        temp.clear();
        return FileStatus::failed("create", error);
    }
    Fd file(fd);
    if (retried([&] { return ::fchmod(fd, static_cast<mode_t>(mode & 07777)); }) != 0)
        return FileStatus::failed("create", errno);
    errno = 0;
    if (!write_all(fd, content.data(), content.size()))
        return FileStatus::failed("write", errno);
    if (retried([&] { return ::fsync(fd); }) != 0)
        return FileStatus::failed("flush", errno);
    // A close that reports EINTR has closed the descriptor all the same.
    if (::close(file.release()) != 0 && errno != EINTR)
        return FileStatus::failed("close", errno);
    return {};
}

// link() gives the file a name only where none stands: an earlier copy is
// never replaced. The first free name of the rule is taken.
FileStatus link_first_free(const std::string &temp, const std::function<std::string(unsigned)> &name_of,
                           unsigned names, unsigned &taken) {
    for (unsigned n = 0; n < names; ++n) {
        std::string name = name_of(n);
        if (retried([&] { return ::link(temp.c_str(), name.c_str()); }) == 0) {
            taken = n;
            return {};
        }
        if (errno != EEXIST)
            return FileStatus::failed("link", errno);
    }
    return FileStatus::failed("link", EEXIST);
}

FileStatus flush_directory(const std::string &path) {
    int fd;
    do
        fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FileStatus::failed("flush directory", errno);
    Fd dir(fd);
    if (retried([&] { return ::fsync(fd); }) != 0 && errno != EINVAL)
        return FileStatus::failed("flush directory", errno);
    return {};
}

} // namespace

FileStatus keep_copy(const std::string &beside, std::string_view content, unsigned mode,
                     const std::function<std::string(unsigned)> &name_of, unsigned names, unsigned &taken) {
    std::string temp;
    FileStatus status = write_temporary(beside, content, mode, temp);
    if (status.ok())
        status = link_first_free(temp, name_of, names, taken);
    if (!temp.empty())
        ::unlink(temp.c_str());
    if (status.ok())
        status = flush_directory(beside);
    return status;
}

} // namespace nasalert::host
