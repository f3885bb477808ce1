// Waited-for commands end by their deadline: a hung command is stopped with
// everything it started, reaped and reported, and what it printed before
// is kept.
#include "host/host.h"
#include "host/testing.h"
#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace nasalert;
using nasalert::test::Sandbox;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> reported;

void keep_report(const char *message) {
    reported.emplace_back(message);
}

// A hung command sleeps this long and is given a short deadline, still long
// enough for a loaded or sanitized stand-in to start and print its line;
// every stop must come far sooner than the hang. A command meant to end in
// time sleeps at most 150 ms and is given a deadline a hundred times that,
// which no load, sanitizer or emulator stretches a start and an end to.
constexpr const char *kHang = "20000";
constexpr const char *kShortDeadline = "1000";
constexpr const char *kWideDeadline = "15000";
constexpr double kFarSooner = 10;

class CommandDeadline : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("NASALERT_COMMAND_DEADLINE_MS", kWideDeadline, 1);
        reported.clear();
        host::set_reporter(keep_report);
    }

    // For the cases about a hung command.
    static void shorten_deadline() { ::setenv("NASALERT_COMMAND_DEADLINE_MS", kShortDeadline, 1); }

    // Seconds the body took.
    template <typename F> double seconds_of(F &&body) {
        Clock::time_point start = Clock::now();
        body();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    Sandbox sandbox;
};

bool killed(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(CommandDeadline, HungCommandIsStoppedReapedAndReported) {
    shorten_deadline();
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", std::string("alert_led.sh=") + kHang);
    int status = 0;
    EXPECT_LT(seconds_of([&] { status = host::run({"alert_led.sh", "3"}); }), kFarSooner);
    EXPECT_TRUE(killed(status));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("alert_led.sh"), std::string::npos) << reported[0];
    EXPECT_NE(reported[0].find("1000 ms"), std::string::npos) << reported[0];
    int any;
    EXPECT_EQ(::waitpid(-1, &any, WNOHANG), -1) << "the stopped command was reaped";
}

TEST_F(CommandDeadline, StopReachesEverythingTheCommandStarted) {
    shorten_deadline();
    std::string pid_file = sandbox.path("/grandchild.pid");
    int status = host::run({"sh", "-c", std::string("sleep ") + "20 & echo $! > " + pid_file + "; wait"});
    EXPECT_TRUE(killed(status));
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Killed with its group; once init has reaped it, it is gone.
    for (int i = 0; i < 2000 && ::kill(grandchild, 0) == 0; ++i)
        ::usleep(5000);
    EXPECT_NE(::kill(grandchild, 0), 0) << "the command's own child was stopped too";
}

struct FirstLineCase {
    const char *name;
    const char *setting; // standin variable
    std::string expected_line;
};

class HungRegistration : public CommandDeadline, public ::testing::WithParamInterface<FirstLineCase> {};

TEST_P(HungRegistration, KeepsWhatWasPrintedBeforeTheStop) {
    shorten_deadline();
    Sandbox::set_standin(GetParam().setting, std::string("veltAlert.sh=") + kHang);
    std::string line;
    int status = 0;
    EXPECT_LT(seconds_of([&] {
                  status = host::run_first_line({host::kRegistration, "0003"}, line, 31);
              }),
              kFarSooner);
    EXPECT_TRUE(killed(status));
    EXPECT_EQ(line, GetParam().expected_line);
    EXPECT_EQ(reported.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HungRegistration,
                         ::testing::Values(FirstLineCase{"after_printing", "NASALERT_STANDIN_SLEEP_MS",
                                                         "1\n"},
                                           FirstLineCase{"before_printing", "NASALERT_STANDIN_HANG_MS", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommandDeadline, ChildLeftHoldingTheOutputDoesNotKeepTheCallerWaiting) {
    ::setenv("NASALERT_COMMAND_DEADLINE_MS", "600000", 1);
    Sandbox::set_standin("NASALERT_STANDIN_LINGER_MS", std::string("veltAlert.sh=") + kHang);
    auto call = std::async(std::launch::async, [] {
        std::string line;
        int status = host::run_first_line({host::kRegistration, "0003"}, line, 31);
        return std::make_pair(status, line);
    });
    bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ASSERT_TRUE(returned) << "the caller waited for the registration's child";
    auto [status, line] = call.get();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(line, "1\n");
    EXPECT_TRUE(reported.empty());
}

TEST_F(CommandDeadline, CommandThatEndsInTimeIsUntouched) {
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "ganalytics=50");
    Sandbox::set_standin("NASALERT_STANDIN_EXIT", "ganalytics=4");
    int status = host::run({"ganalytics", "--alert-crit-num"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
    std::string line;
    EXPECT_EQ(host::run_first_line({host::kRegistration, "0003"}, line, 31), 0);
    EXPECT_EQ(line, "1\n");
    EXPECT_TRUE(reported.empty());
}

TEST_F(CommandDeadline, SignalsToTheCallerDoNotCutTheWaitShort) {
    struct sigaction quiet = {}, previous;
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ::sigaction(SIGUSR1, &quiet, &previous);
    pid_t self = ::getpid();
    pid_t pinger = ::fork();
    if (pinger == 0) {
        for (int i = 0; i < 40; ++i) {
            ::kill(self, SIGUSR1);
            ::usleep(5000);
        }
        _exit(0);
    }
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "ganalytics=150");
    int status = host::run({"ganalytics"});
    while (::waitpid(pinger, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(reported.empty());
}

} // namespace

namespace {

// A command that has not ended a while after SIGKILL (one the kernel holds
// in an uninterruptible wait) is given up on rather than waited for: it is
// reported and left behind with its watcher gone, so that nothing is left
// for the caller to reap, not even with __WALL.
TEST_F(CommandDeadline, KilledCommandThatDoesNotEndIsGivenUpAndLeftBehind) {
    shorten_deadline();
    nasalert::testing::killed_commands_seem_to_linger(true);
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", std::string("alert_led.sh=") + kHang);
    int status = 0;
    EXPECT_LT(seconds_of([&] { status = host::run({"alert_led.sh", "3"}); }), kFarSooner);
    nasalert::testing::killed_commands_seem_to_linger(false);
    EXPECT_TRUE(killed(status));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].find("Gave up on alert_led.sh (pid "), 0u) << reported[1];
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG | __WALL), -1);
    EXPECT_EQ(errno, ECHILD) << "neither the command nor its watcher is the caller's";
}

// A poll() that fails for a reason of its own (EINVAL: more descriptors
// than the limit allows) does not make a healthy command overdue.
TEST_F(CommandDeadline, FailedPollIsReportedAndTheCommandStillWaitedFor) {
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "ganalytics=150,veltAlert.sh=150");
    nasalert::testing::fail_command_polls(EINVAL);
    int status = host::run({"ganalytics"});
    std::string line;
    int first_line_status = host::run_first_line({host::kRegistration, "0003"}, line, 31);
    nasalert::testing::fail_command_polls(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(first_line_status, 0);
    EXPECT_EQ(line, "1\n");
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0],
              "Can not wait for ganalytics in poll (Invalid argument), looking every 5 ms instead \n");
    EXPECT_EQ(reported[1].find("Can not wait for /usr/sbin/veltAlert.sh in poll"), 0u) << reported[1];
}

// The most an operation can spend waiting for its commands follows from the
// commands the heaviest one waits for: every operation's waited-for
// commands must be in that table.
TEST_F(CommandDeadline, TableOfWaitedForCommandsMatchesWhatOperationsWaitFor) {
    std::vector<std::string> table;
    for (const char *program : host::kWaitedForByARaise)
        table.push_back(host::file_name_of(program));
    struct Operation {
        const char *name;
        void (*run)();
        bool heaviest;
    };
    const Operation operations[] = {
        {"raise", [] { fireAlert(0, 3, "1"); }, true},
        {"remove all", [] { removeAllAlertInfo(); }, false},
    };
    for (const Operation &operation : operations) {
        SCOPED_TRACE(operation.name);
        sandbox.clear_commands();
        operation.run();
        std::vector<std::string> waited;
        for (const nasalert::test::Command &command : sandbox.commands())
            if (command.parent == ::getpid())
                waited.push_back(command.name());
        if (operation.heaviest)
            EXPECT_EQ(waited, table);
        else
            EXPECT_LE(waited.size(), table.size());
    }
    EXPECT_EQ(host::longest_hold_ms(),
              static_cast<int>(table.size()) * (std::atoi(kWideDeadline) + host::kKillGraceMs));
}

// The caller's descriptors that are links to pidfds: what a wait may rely
// on that another thread can close.
std::vector<int> pidfds_of_the_caller() {
    std::vector<int> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.find("pidfd") != std::string::npos)
            found.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return found;
}

// A thread of the caller that closes descriptors it does not own (a double
// close) cannot close what a wait relies on: the deadline holds.
TEST_F(CommandDeadline, StrayClosesOfAnotherThreadLeaveTheDeadline) {
    shorten_deadline();
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", std::string("alert_led.sh=") + kHang);
    std::atomic<bool> done{false};
    std::atomic<int> closed{0};
    std::thread closer([&] {
        while (!done) {
            for (int fd : pidfds_of_the_caller())
                if (::close(fd) == 0)
                    ++closed;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int status = 0;
    double took = seconds_of([&] { status = host::run({"alert_led.sh", "3"}); });
    done = true;
    closer.join();
    EXPECT_LT(took, kFarSooner) << closed << " descriptors closed";
    EXPECT_TRUE(killed(status)) << status;
}

// The caller's descriptor table as a helper finds it: a close-on-exec
// descriptor and an inheritable one at `number` and the next, in a table
// of that size, under a descriptor limit of `limit` (0: as it is).
struct DescriptorTable {
    const char *name;
    int number;
    rlim_t limit;
};

void PrintTo(const DescriptorTable &table, std::ostream *out) {
    *out << table.name;
}

class DescriptorsOfTheCaller : public CommandDeadline,
                               public ::testing::WithParamInterface<DescriptorTable> {};

// Sets the descriptor limit to `soft` where the hard one allows; false
// where it does not.
bool limit_descriptors(rlim_t soft) {
    struct rlimit now;
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || soft > now.rlim_max)
        return false;
    now.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

// A program that another thread of the caller executes while a command
// runs finds none of the caller's close-on-exec descriptors held open by
// the helper (here the write end of a pipe, whose reader then sees its
// end), while the commands still get every inheritable one, wherever it
// lies in the table and however the helper has to find it.
TEST_P(DescriptorsOfTheCaller, CloseOnExecOnesAreLetGoAndInheritableOnesReachTheCommands) {
    const DescriptorTable table = GetParam();
    constexpr char kInherited = 0, kNotInherited = 1, kCannotSetUp = 2;
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "alert_led.sh=6000");
    int fds[2], report[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t caller = ::fork();
    if (caller == 0) {
        ::close(fds[0]);
        ::close(report[0]);
        char outcome = kCannotSetUp;
        int number = table.number > 0 ? table.number : fds[1];
        bool ready = (table.number < 1000 || limit_descriptors(table.number + 64)) &&
                     (number == fds[1] || ::dup3(fds[1], number, O_CLOEXEC) == number) &&
                     ::dup2(STDERR_FILENO, number + 1) == number + 1 &&
                     (table.limit == 0 || limit_descriptors(table.limit));
        if (ready) {
            if (number != fds[1])
                ::close(fds[1]);
            std::string inherited = "/proc/self/fd/" + std::to_string(number + 1);
            outcome = host::run({"ls", inherited}) == 0 ? kInherited : kNotInherited;
        }
        if (::write(report[1], &outcome, 1) != 1 || !ready)
            ::_exit(0);
        std::thread([] { host::run({"alert_led.sh", "3"}); }).detach();
        sandbox.wait_for("alert_led.sh", 1);
        ::execl("/bin/sleep", "sleep", "10", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(report[1]);
    char outcome = kCannotSetUp;
    ssize_t got;
    while ((got = ::read(report[0], &outcome, 1)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got != 1) {
        ::kill(caller, SIGKILL);
        ::waitpid(caller, nullptr, 0);
        ::close(fds[0]);
        FAIL() << "the caller ended before it reported how its table was set up";
    }
    if (outcome == kCannotSetUp) {
        ::close(fds[0]);
        ::waitpid(caller, nullptr, 0);
        GTEST_SKIP() << "the descriptor limit cannot be set for this table";
    }
    EXPECT_EQ(outcome, kInherited) << "a command lacked the caller's inheritable descriptor";
    pollfd end = {fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 3000), 1) << "the write end was still open after the exec";
    char byte;
    EXPECT_EQ(::read(fds[0], &byte, 1), 0);
    ::close(fds[0]);
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, DescriptorsOfTheCaller,
                         ::testing::Values(DescriptorTable{"Small", 0, 0},
                                           DescriptorTable{"PastTheFirstPoll", 1000, 0},
                                           DescriptorTable{"TooLargeToPoll", 5000, 0},
                                           DescriptorTable{"LimitRefusesThePoll", 100, 120}),
                         [](const auto &info) { return std::string(info.param.name); });

// A poll() that reports the pidfd invalid is a failed wait, reported, and
// never taken for the command's end: the command is still bounded.
TEST_F(CommandDeadline, PidfdReportedInvalidIsAFailedWaitAndTheDeadlineHolds) {
    shorten_deadline();
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", std::string("alert_led.sh=") + kHang);
    nasalert::testing::close_command_pidfds(true);
    int status = 0;
    double took = seconds_of([&] { status = host::run({"alert_led.sh", "3"}); });
    nasalert::testing::close_command_pidfds(false);
    EXPECT_LT(took, kFarSooner);
    EXPECT_TRUE(killed(status)) << status;
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0],
              "Can not wait for alert_led.sh in poll (Bad file descriptor), looking every 5 ms instead \n");
    EXPECT_EQ(reported[1].find("Stopped alert_led.sh"), 0u) << reported[1];
}

// A result that cannot be read back is reported as such, not as a failed
// start, and the registration then gives no identifier, as one that
// printed none.
TEST_F(CommandDeadline, ResultThatCannotBeReadIsReportedAndGivesNoIdentifier) {
    nasalert::testing::fail_result_reads(EIO);
    std::string line;
    int status = host::run_first_line({host::kRegistration, "0003"}, line, 31);
    nasalert::testing::fail_result_reads(0);
    EXPECT_EQ(status, host::kNotStarted);
    EXPECT_EQ(line, "");
    EXPECT_EQ(reported, (std::vector<std::string>{
                            "Can not read the result of /usr/sbin/veltAlert.sh (Input/output error) \n"}));
    EXPECT_EQ(sandbox.runs_of("veltAlert.sh").size(), 1u) << "it was started";
}

} // namespace
