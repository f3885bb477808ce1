/*
 * Reads a file once and returns a closure that writes the same bytes to a sibling file on each
 * call.
 */
#include "bench/durable_replacement.h"

#include "bench/bench_root.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace nasalert::bench {

std::function<void()> durable_replacement_like(const std::string &fixed) {
    std::ifstream in(bench_root().path(fixed), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string target = bench_root().path(fixed + ".floor");
    // Captured by value, since the closure outlives this call.
    return [content, target] {
        std::string temp = target + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The flush comes before the rename, so the new name never refers to unflushed content. A
        // short write aborts too.
        if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0)
            std::abort();
    };
}

} // namespace nasalert::bench
