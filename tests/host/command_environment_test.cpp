// The environment of the commands: the caller's own, except in
// secure-execution mode (a setuid caller), where a command running with the
// caller's privileges gets a fixed PATH and only the locale and time-zone
// variables of the caller's choosing.
#include "host/command_environment.h"
#include "host/host.h"
#include "host/testing.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nasalert;
using nasalert::test::Sandbox;

namespace {

using Environment = std::map<std::string, std::string>;

// What a setuid caller's user may set to change how the commands behave,
// and what it may set that only chooses a language or a time zone.
const Environment kPlanted = {{"LD_LIBRARY_PATH", "/planted/lib"},
                              {"LD_AUDIT", "/planted/audit.so"},
                              {"IFS", "/"},
                              {"ENV", "/planted/rc"},
                              {"BASH_ENV", "/planted/rc"},
                              {"SHELLOPTS", "xtrace"},
                              {"PS4", "$(/planted/run)"},
                              {"GCONV_PATH", "/planted/gconv"},
                              {"MALLOC_CHECK_", "3"},
                              {"HOME", "/planted/home"},
                              {"TMPDIR", "/planted/tmp"},
                              {"PLANTED_OTHER", "1"}};
const Environment kLocale = {{"LANG", "de_DE.UTF-8"}, {"LC_TIME", "C"}, {"TZ", "Europe/Berlin"}};

class CommandEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        Sandbox::set_standin("NASALERT_STANDIN_ENV_DIR", sandbox.path("/tmp"));
        for (const Environment *set : {&kPlanted, &kLocale})
            for (const auto &[name, value] : *set) {
                const char *before = std::getenv(name.c_str());
                saved_[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        caller_path_ = std::getenv("PATH");
        ::setenv("PATH", (caller_path_ + ":/planted/bin").c_str(), 1);
    }
    void TearDown() override {
        for (const auto &[name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        ::setenv("PATH", caller_path_.c_str(), 1);
    }

    // The environment a command of each kind got: the registration, waited
    // for, and the acknowledgement, in the background.
    std::map<std::string, Environment> environments() {
        for (const char *role : {"veltAlert.sh", "ackAlert.sh"}) // those of an earlier call
            std::remove(sandbox.path(std::string("/tmp/") + role + ".env").c_str());
        std::string line;
        EXPECT_EQ(host::run_first_line({host::kRegistration, "0003"}, line, 31), 0);
        EXPECT_TRUE(host::start_acknowledge(7));
        sandbox.wait_for("ackAlert.sh", 1);
        // The background command writes its environment just after its log line.
        EXPECT_TRUE(
            nasalert::test::eventually([&] { return !sandbox.read("/tmp/ackAlert.sh.env").empty(); }));
        std::map<std::string, Environment> seen;
        for (const char *role : {"veltAlert.sh", "ackAlert.sh"}) {
            std::ifstream in(sandbox.path(std::string("/tmp/") + role + ".env"));
            for (std::string variable; std::getline(in, variable);)
                seen[role][variable.substr(0, variable.find('='))] = variable.substr(variable.find('=') + 1);
        }
        return seen;
    }

    Sandbox sandbox;
    std::map<std::string, std::optional<std::string>> saved_;
    std::string caller_path_;
};

TEST_F(CommandEnvironment, OutsideSecureExecutionEveryVariableReachesTheCommands) {
    for (auto &[role, environment] : environments()) {
        SCOPED_TRACE(role);
        for (const Environment *set : {&kPlanted, &kLocale})
            for (const auto &[name, value] : *set)
                EXPECT_EQ(environment[name], value) << name;
        EXPECT_EQ(environment["PATH"], caller_path_ + ":/planted/bin");
    }
}

TEST_F(CommandEnvironment, SecureExecutionGivesAFixedPathAndOnlyLocaleAndTimeZone) {
    nasalert::testing::pretend_secure_execution(true);
    std::map<std::string, Environment> seen = environments();
    nasalert::testing::pretend_secure_execution(false);
    ASSERT_EQ(seen.size(), 2u);
    for (auto &[role, environment] : seen) {
        SCOPED_TRACE(role);
        for (const auto &[name, value] : kPlanted)
            EXPECT_EQ(environment.count(name), 0u) << name << "=" << environment[name];
        for (const auto &[name, value] : kLocale)
            EXPECT_EQ(environment[name], value) << name;
        EXPECT_EQ(environment["PATH"], host::kSystemPath);
    }
}

// A locale or time-zone value that is a path would have a command running
// with the caller's privileges read a file of its user's choosing (a
// message catalog, a locale, a FIFO named as a time zone that blocks it);
// a value of any length would let its user bloat every command.
TEST_F(CommandEnvironment, SecureExecutionDropsLocaleAndTimeZoneValuesThatNameFiles) {
    struct Case {
        const char *name;
        std::string value;
        bool kept;
    };
    const Case cases[] = {
        {"LANGUAGE", "../../../../tmp/attacker", false},
        {"LANGUAGE", "de:fr", true},
        {"LC_ALL", "/tmp/attacker/loc", false},
        {"LC_MESSAGES", "de_DE.UTF-8", true},
        {"LANG", "de_DE/../../tmp", false},
        {"LANG", std::string(host::kLongestKeptValue + 1, 'x'), false},
        {"LANG", std::string(host::kLongestKeptValue, 'x'), true},
        {"TZ", "/tmp/attacker/tzfifo", false},
        {"TZ", ":/tmp/attacker/tzfifo", false},
        {"TZ", "Europe/../../../../tmp/attacker", false},
        {"TZ", "/usr/share/zoneinfo/../../../tmp/attacker", false},
        {"TZ", "/usr/share/zoneinfo/Europe/Berlin", true},
        {"TZ", ":Europe/Berlin", true},
        {"TZ", "CET-1CEST,M3.5.0,M10.5.0/3", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.substr(0, 40));
        const char *before = std::getenv(c.name);
        std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(c.name, c.value.c_str(), 1);
        nasalert::testing::pretend_secure_execution(true);
        std::map<std::string, Environment> seen = environments();
        nasalert::testing::pretend_secure_execution(false);
        saved ? ::setenv(c.name, saved->c_str(), 1) : ::unsetenv(c.name);
        sandbox.clear_commands();
        for (auto &[role, environment] : seen) {
            EXPECT_EQ(environment.count(c.name), c.kept ? 1u : 0u) << role;
            if (c.kept) {
                EXPECT_EQ(environment[c.name], c.value) << role;
            }
        }
    }
}

// A setuid caller's user chooses its umask, working directory, signal
// dispositions and mask and its resource limits; a command that runs with
// the caller's privileges gets the system's instead. The caller runs in a
// child of the test, whose own state stays as it was.
TEST_F(CommandEnvironment, SecureExecutionGivesCommandsTheSystemsProcessState) {
    const std::string out = sandbox.path("/tmp/state");
    const std::string script = "umask; pwd; ulimit -f; ulimit -t; ulimit -n; "
                               "grep -E '^Sig(Ign|Blk)' /proc/self/status > " +
                               out + ".part; mv " + out + ".part " + out;
    std::string shell_script =
        "{ " + script + "; } > " + out + ".1 2>&1; cat " + out + ".1 " + out + " > " + out + ".all";
    pid_t caller = ::fork();
    if (caller == 0) {
        ::umask(0);
        if (::chdir(sandbox.path("/tmp").c_str()) != 0)
            ::_exit(2);
        struct rlimit small = {512, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::setrlimit(RLIMIT_CPU, &small);
        struct rlimit few_files = {64, 4096};
        ::setrlimit(RLIMIT_NOFILE, &few_files);
        ::signal(SIGXFSZ, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        nasalert::testing::pretend_secure_execution(true);
        ::_exit(host::run({"sh", "-c", shell_script}) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sandbox.read("/tmp/state.all"), "0022\n/\nunlimited\nunlimited\n1024\n"
                                              "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// The caller's PATH would let its user choose the program itself.
TEST_F(CommandEnvironment, SecureExecutionFindsBareNamesOnTheFixedPathOnly) {
    nasalert::testing::pretend_secure_execution(true);
    int status = host::run({"alert_led.sh"}); // only on the sandbox's PATH
    nasalert::testing::pretend_secure_execution(false);
    EXPECT_EQ(status, host::kNotStarted);
    EXPECT_TRUE(sandbox.commands_named("alert_led.sh").empty());
}

// Two of the processors the test may use, and a third outside those two
// (-1 where it may use fewer).
struct TwoProcessors {
    cpu_set_t set;
    int first = -1, second = -1, other = -1;
    TwoProcessors() {
        cpu_set_t all;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof all, &all) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE && other < 0; ++cpu)
            if (CPU_ISSET(cpu, &all))
                (first < 0 ? first : second < 0 ? second : other) = cpu;
        if (second >= 0) {
            CPU_SET(first, &set);
            CPU_SET(second, &set);
        }
    }
    // As the kernel lists them.
    std::string list() const {
        return std::to_string(first) + (second == first + 1 ? "-" : ",") + std::to_string(second);
    }
};

// The thread's affinity for the object's life.
class AffinityFor {
  public:
    explicit AffinityFor(const cpu_set_t &set) {
        ::sched_getaffinity(0, sizeof before_, &before_);
        ::sched_setaffinity(0, sizeof set, &set);
    }
    ~AffinityFor() { ::sched_setaffinity(0, sizeof before_, &before_); }

  private:
    cpu_set_t before_;
};

// The lines of /proc/<task>/sched that say how a task is scheduled.
std::string scheduling_of(const std::string &task) {
    std::ifstream in("/proc/" + task + "/sched");
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("policy ", 0) == 0 || line.rfind("prio ", 0) == 0 || line.rfind("se.slice ", 0) == 0)
            out += line + "\n";
    return out;
}

// What a shell command writes of its own processors and scheduling, and
// of a child's it makes.
const std::string kReport =
    "grep Cpus_allowed_list /proc/$$/status; grep Cpus_allowed_list /proc/self/status; "
    "grep -hE '^(policy|prio|se.slice) ' /proc/$$/sched /proc/self/sched";

std::string processor_lines(const std::string &cpus) {
    return "Cpus_allowed_list:\t" + cpus + "\nCpus_allowed_list:\t" + cpus + "\n";
}

// Each command, and the children it makes, may use the processors the
// calling thread may use, and is scheduled as the calling thread is
// (policy, priority, time slice); the calling thread's own processors are
// left as they were. A command that chooses its own processors (ones the
// calling thread may not use) as its first step keeps them: nothing of the
// library's sets a command's processors once it runs. The caller runs in a
// child of the test, at a nice value of its own.
TEST(CommandProcessors, CommandsGetTheCallingThreadsProcessorsAndSchedulingAndKeepTheirOwnChoice) {
    TwoProcessors two;
    if (two.second < 0)
        GTEST_SKIP() << "fewer than two processors";
    Sandbox sandbox;
    const std::string out = sandbox.path("/tmp/report");
    pid_t caller = ::fork();
    if (caller == 0) {
        ::setpriority(PRIO_PROCESS, 0, 3);
        AffinityFor pinned(two.set);
        const std::string scheduling = scheduling_of("thread-self");
        std::ofstream(sandbox.path("/tmp/expected")) << processor_lines(two.list()) + scheduling + scheduling;
        for (int round = 0; round < 20; ++round) {
            if (host::run({"sh", "-c", "{ " + kReport + "; } > " + out + "." + std::to_string(round)}) != 0)
                ::_exit(1);
            if (two.other < 0)
                continue;
            const std::string own = std::to_string(two.other);
            const int ran =
                host::run({"taskset", "-c", own, "sh", "-c", "{ " + kReport + "; } > " + out + ".own"});
            const std::string report = sandbox.read("/tmp/report.own");
            if (ran != 0 || report.rfind(processor_lines(own), 0) != 0) {
                std::fprintf(stderr, "round %d: taskset -c %s gave %d, reported:\n%s", round, own.c_str(),
                             ran, report.c_str());
                ::_exit(2);
            }
        }
        cpu_set_t now;
        ::_exit(::sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &two.set) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a command failed; 2: a command's own choice was lost; "
                                         "3: the calling thread's processors changed";
    const std::string expected = sandbox.read("/tmp/expected");
    EXPECT_NE(expected.find("prio"), std::string::npos) << expected;
    for (int round = 0; round < 20; ++round)
        EXPECT_EQ(sandbox.read("/tmp/report." + std::to_string(round)), expected) << "round " << round;
}

} // namespace
