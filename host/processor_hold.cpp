#include "host/processor_hold.h"

#include "host/launch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nasalert::host {

namespace {

long get_affinity(pid_t task, cpu_set_t &set) {
    CPU_ZERO(&set);
    return ::syscall(SYS_sched_getaffinity, task, sizeof set, &set);
}

long set_affinity(pid_t task, const cpu_set_t &set) {
    return ::syscall(SYS_sched_setaffinity, task, sizeof set, &set);
}

// Writes "/proc/<pid>/task/<pid>/children" into `path`.
void children_path(pid_t pid, char (&path)[64]) {
    char digits[16];
    int n = 0;
    for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v != 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    char *at = path;
    auto put = [&at](const char *text) {
        while (*text != '\0')
            *at++ = *text++;
    };
    auto put_pid = [&at, &digits, n] {
        for (int i = n - 1; i >= 0; --i)
            *at++ = digits[i];
    };
    put("/proc/");
    put_pid();
    put("/task/");
    put_pid();
    put("/children");
    *at = '\0';
}

} // namespace

void ProcessorHold::hold() {
    unsigned cpu = 0;
    if (get_affinity(0, processors_) <= 0 || CPU_COUNT(&processors_) < 2 ||
        ::syscall(SYS_getcpu, &cpu, nullptr, nullptr) != 0 || cpu >= CPU_SETSIZE)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (set_affinity(0, one) == 0)
        cpu_ = static_cast<int>(cpu);
}

// Whether `task` still had this one processor; when so it gets the
// processors back, and a failure goes to `error`.
bool ProcessorHold::restore_if_held(pid_t task, int &error) const {
    cpu_set_t now;
    if (get_affinity(task, now) <= 0 || CPU_COUNT(&now) != 1 || !CPU_ISSET(cpu_, &now))
        return false;
    if (set_affinity(task, processors_) != 0 && errno != ESRCH && error == 0)
        error = errno;
    return true;
}

int ProcessorHold::give_back(pid_t command) const {
    int error = 0;
    if (cpu_ < 0 || !restore_if_held(command, error))
        return error;
    // Children it made before: listed by its first thread.
    char path[64];
    children_path(command, path);
    long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return error;
    char text[256];
    ssize_t n = raw_read(static_cast<int>(fd), text, sizeof text);
    raw_close(static_cast<int>(fd));
    pid_t child = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            child = child * 10 + (text[i] - '0');
            continue;
        }
        if (child > 0)
            restore_if_held(child, error);
        child = 0;
    }
    return error;
}

void ProcessorHold::release() {
    if (cpu_ >= 0 && set_affinity(0, processors_) == 0)
        cpu_ = -1;
}

} // namespace nasalert::host
