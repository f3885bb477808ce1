// How a command starts: the signal state it gets from its caller, a
// program the kernel will not execute, and standard streams that the
// caller has closed.
#include "host/host.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nasalert;
using nasalert::test::Sandbox;

namespace {

class Launch : public ::testing::Test {
  protected:
    // A field of /proc/self/status ("SigIgn", "SigBlk") of a command
    // started waited for or in the background, as a number.
    unsigned long long signal_field(const char *field, bool background) {
        std::string sed = std::string("s/^") + field + ":[[:space:]]*//p";
        if (!background) {
            std::string line;
            host::run_first_line({"sed", "-n", sed, "/proc/self/status"}, line, 64);
            return std::strtoull(line.c_str(), nullptr, 16);
        }
        // sed itself writes the file: a shell would clear the mask.
        sandbox.remove("/status");
        EXPECT_TRUE(
            host::run_background({"sed", "-n", sed + "w " + sandbox.path("/status"), "/proc/self/status"}));
        EXPECT_TRUE(nasalert::test::eventually([&] {
            std::string text = sandbox.exists("/status") ? sandbox.read("/status") : "";
            return !text.empty() && text.back() == '\n';
        }));
        return std::strtoull(sandbox.read("/status").c_str(), nullptr, 16);
    }

    Sandbox sandbox;
};

constexpr unsigned long long bit(int sig) {
    return 1ULL << (sig - 1);
}

TEST_F(Launch, CommandGetsTheCallersSignalStateWithPipeAndChildAtTheirDefaults) {
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "waited for");
        ::signal(SIGUSR2, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        unsigned long long ignored = signal_field("SigIgn", background);
        EXPECT_NE(ignored & bit(SIGUSR2), 0u) << "an ignored signal stays ignored";
        EXPECT_EQ(ignored & bit(SIGPIPE), 0u) << "SIGPIPE starts at its default";
        ::signal(SIGUSR2, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);

        sigset_t usr1, saved;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &saved);
        unsigned long long blocked = signal_field("SigBlk", background);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        EXPECT_EQ(blocked, bit(SIGUSR1)) << "the caller's mask, not the one the library starts it under";
    }
}

// A file that is executable but no program (no "#!" line) fails in execve.
TEST_F(Launch, ProgramTheKernelCannotExecuteIsNotStarted) {
    sandbox.write("/usr/sbin/not-a-program.sh", "echo this is no program\n");
    ASSERT_EQ(::chmod(sandbox.path("/usr/sbin/not-a-program.sh").c_str(), 0755), 0);
    EXPECT_EQ(host::run({"/usr/sbin/not-a-program.sh"}), host::kNotStarted);
    std::string line;
    EXPECT_EQ(host::run_first_line({"/usr/sbin/not-a-program.sh"}, line, 31), host::kNotStarted);
    EXPECT_EQ(line, "");
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "nothing left for the caller to reap";
}

// A daemon may run with its standard input and output closed: the
// descriptors the library makes for a command then take their numbers.
TEST_F(Launch, StandardStreamsReachTheCommandWhenTheCallerHasClosedItsOwn) {
    std::string out = sandbox.path("/stdin-of-command");
    int code = nasalert::test::run_in_child([&] {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        std::string line;
        host::run_first_line({"sh", "-c", "echo 5"}, line, 31);
        if (line != "5\n")
            return 1;
        bool started = host::run_background(
            {"sh", "-c", "readlink /proc/$$/fd/0 > " + out + ".part && mv " + out + ".part " + out});
        return started ? 0 : 2;
    });
    ASSERT_EQ(code, 0) << "1: the registration's output was not read; 2: not started";
    ASSERT_TRUE(nasalert::test::eventually([&] { return sandbox.exists("/stdin-of-command"); }));
    EXPECT_EQ(sandbox.read("/stdin-of-command"), "/dev/null\n");
}

} // namespace
