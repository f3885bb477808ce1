// The caller's own children and its wait() calls: the commands the library
// waits for are neither seen nor disturbed by them, and the library changes
// nothing of the caller's SIGCHLD handling.
#include "host/host.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace nasalert;
using nasalert::test::Sandbox;

namespace {

class CallerChildren : public ::testing::Test {
  protected:
    void SetUp() override {
        // Long enough that the caller's thread is busy while each command runs.
        Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "ganalytics=10,veltAlert.sh=10");
    }
    void TearDown() override { ::signal(SIGCHLD, SIG_DFL); }

    // Runs a few commands of each waited-for kind; every one must end as the
    // stand-in does.
    static void run_commands_that_end_well() {
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(host::run({"ganalytics"}), 0) << "run " << i;
            std::string line;
            EXPECT_EQ(host::run_first_line({host::kRegistration, "0003"}, line, 31), 0) << "run " << i;
            EXPECT_FALSE(line.empty()) << "run " << i;
        }
    }

    Sandbox sandbox;
};

// A caller that ignores SIGCHLD relies on the kernel to reap its children;
// were the library to set SIGCHLD to its default for a while, every child
// of the caller that ended meanwhile would stay a zombie.
TEST_F(CallerChildren, CallerThatIgnoresSigchldIsLeftNoZombie) {
    ::signal(SIGCHLD, SIG_IGN);
    std::atomic<bool> done{false};
    std::thread forker([&] {
        while (!done) {
            if (::fork() == 0)
                ::_exit(0);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    run_commands_that_end_well();
    done = true;
    forker.join();
    // With SIGCHLD ignored, a wait blocks until every child has ended and
    // then fails with ECHILD, reaping nothing: what it reaps is a zombie.
    int zombies = 0;
    while (::waitpid(-1, nullptr, 0) > 0)
        ++zombies;
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(zombies, 0);
}

// A thread of the caller that reaps any child it has must not take the
// library's: the command's status would be lost.
TEST_F(CallerChildren, ThreadReapingEveryChildChangesNoResult) {
    std::atomic<bool> done{false};
    std::atomic<int> reaped{0};
    std::thread reaper([&] {
        while (!done) {
            if (::waitpid(-1, nullptr, 0) > 0)
                ++reaped;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    run_commands_that_end_well();
    done = true;
    reaper.join();
    EXPECT_EQ(reaped, 0) << "the caller's wait() saw the library's commands";
}

} // namespace
