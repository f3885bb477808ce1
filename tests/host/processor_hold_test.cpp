// A processor hold, with the test as the helper: a process forked while it
// holds stands for a command that ran before its helper got back to their
// one processor, and made a thread, a child and a thread that chose its own
// processor meanwhile.
#include "host/processor_hold.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using nasalert::host::ProcessorHold;

namespace {

cpu_set_t affinity_of(pid_t task) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(task, sizeof set, &set), 0) << task;
    return set;
}

bool has_affinity(pid_t task, const cpu_set_t &expected) {
    cpu_set_t now = affinity_of(task);
    return CPU_EQUAL(&now, &expected);
}

// The "se.slice" line of /proc/thread-self/sched: the time slice.
std::string own_slice() {
    std::ifstream in("/proc/thread-self/sched");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("se.slice ", 0) == 0)
            return line;
    return "";
}

// The tasks the stand-in command makes before it reports them.
struct Made {
    pid_t thread;
    pid_t own_choice_thread;
    pid_t child;
};

struct ThreadStart {
    int choose; // a processor the thread keeps itself to; -1: none
    int report; // where it writes its id, once it has chosen
};

void *thread_main(void *arg) {
    const auto *start = static_cast<const ThreadStart *>(arg);
    if (start->choose >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(start->choose, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (::write(start->report, &tid, sizeof tid) != sizeof tid)
        ::_exit(2);
    while (true)
        ::pause();
}

// Starts a thread and returns its id once it has reported.
pid_t thread_for(ThreadStart &start, int reports) {
    pthread_t thread;
    pid_t tid = 0;
    if (pthread_create(&thread, nullptr, thread_main, &start) != 0 ||
        ::read(reports, &tid, sizeof tid) != sizeof tid)
        ::_exit(2);
    return tid;
}

// A forked process that makes a thread, a thread that chooses `choose` for
// itself and a child, reports their ids through `report` and waits.
[[noreturn]] void stand_in_command(int choose, int report) {
    int tids[2];
    if (::pipe(tids) != 0)
        ::_exit(2);
    ThreadStart idle = {-1, tids[1]}, choosing = {choose, tids[1]};
    Made made = {};
    made.thread = thread_for(idle, tids[0]);
    made.own_choice_thread = thread_for(choosing, tids[0]);
    made.child = ::fork();
    if (made.child == 0)
        while (true)
            ::pause();
    if (::write(report, &made, sizeof made) != sizeof made)
        ::_exit(2);
    while (true)
        ::pause();
}

TEST(ProcessorHold, GivesBackToTheCommandAndWhatItMadeAndLeavesAnOwnChoice) {
    const cpu_set_t before = affinity_of(0);
    if (CPU_COUNT(&before) < 2)
        GTEST_SKIP() << "fewer than two processors";
    const std::string slice_before = own_slice();
    ProcessorHold hold;
    hold.hold();
    const cpu_set_t held = affinity_of(0);
    ASSERT_EQ(CPU_COUNT(&held), 1);
    int chosen_cpu = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen_cpu < 0; ++cpu)
        if (CPU_ISSET(cpu, &before) && !CPU_ISSET(cpu, &held))
            chosen_cpu = cpu;

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t command = ::fork();
    if (command == 0)
        stand_in_command(chosen_cpu, report[1]);
    Made made = {};
    ASSERT_EQ(::read(report[0], &made, sizeof made), static_cast<ssize_t>(sizeof made));
    for (pid_t task : {command, made.thread, made.child})
        EXPECT_TRUE(has_affinity(task, held)) << "made while held: " << task;

    EXPECT_EQ(hold.give_back(command), 0);
    for (pid_t task : {command, made.thread, made.child})
        EXPECT_TRUE(has_affinity(task, before)) << task;
    cpu_set_t chosen = affinity_of(made.own_choice_thread);
    EXPECT_EQ(CPU_COUNT(&chosen), 1);
    EXPECT_TRUE(CPU_ISSET(chosen_cpu, &chosen));

    hold.release();
    EXPECT_TRUE(has_affinity(0, before));
    EXPECT_EQ(own_slice(), slice_before);
    ::kill(made.child, SIGKILL);
    ::kill(command, SIGKILL);
    ::waitpid(command, nullptr, 0); // the child is adopted by init
    ::close(report[0]);
    ::close(report[1]);
}

} // namespace
