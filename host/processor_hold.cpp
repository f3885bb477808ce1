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

// Writes "/proc/<pid>/task" and, with `tid`, "/proc/<pid>/task/<tid>/children"
// into `path`.
void proc_path(char (&path)[80], pid_t pid, pid_t tid = 0) {
    char *at = path;
    auto put = [&at](const char *text) {
        while (*text != '\0')
            *at++ = *text++;
    };
    auto put_number = [&at](pid_t number) {
        char digits[16];
        int n = 0;
        for (unsigned long v = static_cast<unsigned long>(number); n == 0 || v != 0; v /= 10)
            digits[n++] = static_cast<char>('0' + v % 10);
        while (n > 0)
            *at++ = digits[--n];
    };
    put("/proc/");
    put_number(pid);
    put("/task");
    if (tid > 0) {
        put("/");
        put_number(tid);
        put("/children");
    }
    *at = '\0';
}

// The ids in a children file of /proc (each followed by a space), read to
// its end a buffer at a time, each passed to `take`. A read that fails ends
// the list.
template <typename Take> void each_listed_id(int fd, Take take) {
    char text[256];
    pid_t id = 0;
    ssize_t n;
    while ((n = raw_read(fd, text, sizeof text)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                id = id * 10 + (text[i] - '0');
                continue;
            }
            if (id > 0)
                take(id);
            id = 0;
        }
    }
}

// How many generations of a command's children are looked for.
constexpr int kGenerations = 4;

// The shortest slice the kernel grants a task of the default policy.
constexpr std::uint64_t kShortestSliceNs = 100000;

} // namespace

void ProcessorHold::hold() {
    unsigned cpu = 0;
    if (get_affinity(0, processors_) <= 0 || CPU_COUNT(&processors_) < 2 ||
        ::syscall(SYS_getcpu, &cpu, nullptr, nullptr) != 0 || cpu >= CPU_SETSIZE)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (set_affinity(0, one) != 0)
        return;
    cpu_ = static_cast<int>(cpu);
    quicken();
}

// Takes the shortest slice: kernels whose fair scheduler takes one from
// sched_setattr let a woken task with a shorter slice run before the one it
// finds running; elsewhere this changes nothing. Only for the default
// policy, and with the nice value kept.
void ProcessorHold::quicken() {
    own_.size = sizeof own_;
    if (::syscall(SYS_sched_getattr, 0, &own_, sizeof own_, 0) != 0 || own_.policy != SCHED_OTHER)
        return;
    own_.size = sizeof own_;
    own_.flags = 0;
    SchedulingAttributes quick = own_;
    quick.runtime = kShortestSliceNs;
    quickened_ = ::syscall(SYS_sched_setattr, 0, &quick, 0) == 0;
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
    if (cpu_ >= 0)
        give_back_to_process(command, 0, error);
    return error;
}

// Every thread of `pid` that is still held gets the processors back, then
// the children each thread has made, to kGenerations. Whatever has been
// held can only run on this processor, where the helper runs now: none of
// it makes another task meanwhile, unless the helper is preempted.
void ProcessorHold::give_back_to_process(pid_t pid, int generation, int &error) const {
    struct Walk {
        const ProcessorHold &hold;
        pid_t pid;
        int generation;
        int &error;
    } walk = {*this, pid, generation, error};
    char path[80];
    proc_path(path, pid);
    auto take = [](int tid, int, void *arg) {
        auto &w = *static_cast<Walk *>(arg);
        if (w.hold.restore_if_held(tid, w.error) && w.generation < kGenerations)
            w.hold.give_back_to_children(w.pid, tid, w.generation, w.error);
    };
    if (!each_numbered_entry(path, take, &walk))
        restore_if_held(pid, error);
}

void ProcessorHold::give_back_to_children(pid_t pid, pid_t tid, int generation, int &error) const {
    char path[80];
    proc_path(path, pid, tid);
    long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    each_listed_id(static_cast<int>(fd),
                   [&](pid_t child) { give_back_to_process(child, generation + 1, error); });
    raw_close(static_cast<int>(fd));
}

// The kernel refuses this task its own processors back only when they are
// no longer allowed to it (its cpuset shrank meanwhile), and then it has
// given the task the cpuset's processors itself: what it starts next has
// those, not the held one.
void ProcessorHold::release() {
    if (quickened_ && ::syscall(SYS_sched_setattr, 0, &own_, 0) == 0)
        quickened_ = false;
    if (cpu_ >= 0 && set_affinity(0, processors_) == 0)
        cpu_ = -1;
}

} // namespace nasalert::host
