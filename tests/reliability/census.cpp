/*
 * Lets worker processes log their progress line by line, and lets the environment set how long a
 * run is.
 */
#include "tests/reliability/census.h"

#include <fcntl.h>
#include <unistd.h>

namespace nasalert::test {

void append_line(const std::string &host_path, const std::string &line) {
    int fd = ::open(host_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    // A partly written line would corrupt the bookkeeping, so the process aborts.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    ::close(fd);
}

int scale(const char *variable, int fallback) {
    const char *value = std::getenv(variable);
    int n = value != nullptr ? std::atoi(value) : 0;
    // Unset, "abc", "0" and "-5" all give the fallback.
    return n > 0 ? n : fallback;
}

} // namespace nasalert::test
