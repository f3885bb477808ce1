// Host commands: argument vectors, statuses, first output lines and
// background runs, whatever the caller does with SIGCHLD.
#include "host/host.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace nasalert;
using nasalert::test::Sandbox;

namespace {

// Runs commands through the host layer and checks each one from two sides: what the call returns,
// and what the sandbox recorded about the program that ran, its arguments and its parent process.
// Waited commands are checked as soon as the call returns, while background ones are polled for,
// since they may still be running. Later tests change process-wide state such as PATH, the working
// directory, standard input and the SIGCHLD action, and put it back afterwards. The last ones
// cover path resolution and replacing a file through a temporary.
class HostCommands : public ::testing::Test {
  protected:
    // Each test gets its own fixture object and so its own sandbox, which is why tests can expect
    // exact run counts such as 1.
    Sandbox sandbox;
};

TEST_F(HostCommands, EveryArgumentReachesTheProgramLiterally) {
    std::vector<std::string> nasty = {"a b", "\"quoted\"", "$(touch /tmp/pwned)", "`id`",      "x;y|z&",
                                      "*",   "",           "line\nbreak",         "tab\there", "\\"};
    host::Argv argv = {"alert_led.sh"};
    argv.insert(argv.end(), nasty.begin(), nasty.end());
    EXPECT_EQ(host::run(argv), 0);
    auto runs = sandbox.commands_named("alert_led.sh");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args(), nasty);
    EXPECT_EQ(runs[0].parent, ::getpid()) << "a waited command is waited for by the caller";
}

TEST_F(HostCommands, FixedPathsRunBelowTheHostRoot) {
    EXPECT_EQ(host::run({host::kAcknowledge, "0007"}), 0);
    auto runs = sandbox.commands_named("ackAlert.sh");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv[0], host::kAcknowledge) << "argv[0] is the name as written";
}

TEST_F(HostCommands, StatusIsReportedAsTheShellWould) {
    Sandbox::set_standin("NASALERT_STANDIN_EXIT", "access_mtd=3");
    int status = host::run({"access_mtd", "x"});
    // WEXITSTATUS has a meaning only for a command that exited normally, so the test stops here
    // otherwise.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // A bare name not found, a path with no file behind it and an empty vector all give the same
    // result.
    EXPECT_EQ(host::run({"no-such-program-anywhere"}), host::kNotStarted);
    EXPECT_EQ(host::run({"/usr/sbin/missing.sh"}), host::kNotStarted);
    EXPECT_EQ(host::run({}), host::kNotStarted);
}

TEST_F(HostCommands, FirstOutputLineIsReadAndTheRestDrained) {
    std::string line;
    // The 300000 zero bytes exceed what a Linux pipe holds by default. If the reader stopped after
    // "42\n", the command would block or die of SIGPIPE instead of exiting with 0.
    int status = host::run_first_line({"sh", "-c", "echo 42; echo 43; head -c 300000 /dev/zero"}, line, 31);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(line, "42\n");

    // Forty digits and no newline: with a limit of 31 the line is cut after three full runs of ten
    // digits plus one "0".
    host::run_first_line({"sh", "-c", "printf 0123456789012345678901234567890123456789"}, line, 31);
    EXPECT_EQ(line, "0123456789012345678901234567890");
    // The string still holds 31 digits from the call before, so this also shows that a command
    // without output clears it.
    host::run_first_line({"sh", "-c", "exit 0"}, line, 31);
    EXPECT_EQ(line, "");
    EXPECT_EQ(host::run_first_line({"no-such-program-anywhere"}, line, 31), host::kNotStarted);
}

TEST_F(HostCommands, BackgroundCommandLeavesNoZombieAndIsNotOurChild) {
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "send_sms=300");
    ASSERT_TRUE(host::run_background({"send_sms", "-m", "it's \"fine\""}));
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "nothing left for the caller to reap";
    auto runs = sandbox.wait_for("send_sms", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].parent, ::getpid());
    EXPECT_EQ(runs[0].args(), (std::vector<std::string>{"-m", "it's \"fine\""}));
    // A program that cannot be started is reported to the caller, even though nobody waits for the
    // command itself.
    EXPECT_FALSE(host::run_background({"no-such-program-anywhere"}));
}

TEST_F(HostCommands, BackgroundCommandOutlivesItsCaller) {
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "snmp_tool=200");
    pid_t caller = ::fork();
    if (caller == 0) {
        host::run_background({"snmp_tool", "-t", "101"});
        // _exit ends the forked copy without running the test framework's exit handlers or the
        // fixture's destructor, which belong to the parent.
        _exit(0);
    }
    int status;
    ::waitpid(caller, &status, 0);
    EXPECT_EQ(sandbox.wait_for("snmp_tool", 1).size(), 1u);
}

// A caller's handler that collects every finished child. It loops because several SIGCHLDs can
// merge into one, and restores errno because it may interrupt code that is about to read it.
void reap_everything(int) {
    int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// With SIGCHLD ignored the kernel discards a child's status, and with the reaping handler
// installed the handler may collect it first. Either way an ordinary waitpid would miss the 5 that
// is expected here.
TEST_F(HostCommands, StatusSurvivesAnIgnoredOrHandledSigchld) {
    Sandbox::set_standin("NASALERT_STANDIN_EXIT", "ganalytics=5");
    struct sigaction previous;
    ::signal(SIGCHLD, SIG_IGN);
    EXPECT_EQ(WEXITSTATUS(host::run({"ganalytics"})), 5);
    std::string line;
    EXPECT_EQ(WEXITSTATUS(host::run_first_line({"ganalytics"}, line, 31)), 5);
    EXPECT_TRUE(host::run_background({"ganalytics"}));
    ::sigaction(SIGCHLD, nullptr, &previous);
    EXPECT_EQ(previous.sa_handler, SIG_IGN) << "the caller's choice is left as it is";

    ::signal(SIGCHLD, reap_everything);
    EXPECT_EQ(WEXITSTATUS(host::run({"ganalytics"})), 5);
    EXPECT_TRUE(host::run_background({"ganalytics"}));
    ::signal(SIGCHLD, SIG_DFL);
}

TEST_F(HostCommands, BareNamesAreFoundThroughThePath) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string saved = ::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(host::run({"alert_led.sh"}), host::kNotStarted);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(host::run({"alert_led.sh"}), 0);
}

// An empty or relative PATH element would search the current directory,
// which another user may control.
TEST_F(HostCommands, OnlyAbsolutePathElementsAreSearched) {
    std::string saved = ::getenv("PATH");
    std::string bin = sandbox.path("/bin");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // From inside the program's own directory, an empty element or "." would find alert_led.sh, so
    // kNotStarted shows that the element was skipped.
    ASSERT_EQ(::chdir(bin.c_str()), 0);
    for (const char *path : {":/nonexistent", "/nonexistent:", "/nonexistent::/also-not", ".", "bin"}) {
        ::setenv("PATH", path, 1);
        EXPECT_EQ(host::run({"alert_led.sh"}), host::kNotStarted) << "PATH=" << path;
    }
    // The relative element "bin" leads to the program only from the sandbox root, hence the second
    // change of directory.
    ASSERT_EQ(::chdir(sandbox.root().c_str()), 0);
    ::setenv("PATH", "bin", 1);
    EXPECT_EQ(host::run({"alert_led.sh"}), host::kNotStarted) << "PATH=bin";
    ::setenv("PATH", (":" + bin).c_str(), 1);
    EXPECT_EQ(host::run({"alert_led.sh"}), 0) << "absolute elements are still searched";
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(::chdir(cwd), 0);
    // The six refused lookups left no record; the single run is the one found through the absolute
    // element.
    EXPECT_TRUE(sandbox.commands_named("alert_led.sh").size() == 1);
}

// The caller's standard input may be a terminal, a socket or a pipe with
// data meant for the caller.
TEST_F(HostCommands, BackgroundCommandsReadNothingOfTheCallers) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "secret\n", 7), 7);
    int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    std::string out = sandbox.path("/stdin-seen");
    // The shell writes to a .part file and renames it, so the polling loop below cannot see a
    // half-written answer. A command that inherited the pipe would report "secret" instead of
    // "none".
    bool started = host::run_background(
        {"sh", "-c",
         "if read x; then echo \"$x\"; else echo none; fi > " + out + ".part && mv " + out + ".part " + out});
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ASSERT_TRUE(started);
    // Polls for at most about ten seconds: 2000 rounds of 5 ms.
    for (int i = 0; i < 2000 && !sandbox.exists("/stdin-seen"); ++i)
        ::usleep(5000);
    EXPECT_EQ(sandbox.read("/stdin-seen"), "none\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

int sigchld_seen = 0;

// Neither the command nor anything made to start it is the caller's child,
// so the caller's SIGCHLD handler never hears of it.
TEST_F(HostCommands, BackgroundCommandSendsTheCallerNoSigchld) {
    struct sigaction counting = {}, previous;
    counting.sa_handler = [](int) { ++sigchld_seen; };
    sigemptyset(&counting.sa_mask);
    ::sigaction(SIGCHLD, &counting, &previous);
    sigchld_seen = 0;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(host::run_background({"send_sms", "-m", "x"}));
    // The counting handler stays installed until all five commands have been recorded, so that
    // signals caused by starting them are counted.
    EXPECT_EQ(sandbox.wait_for("send_sms", 5).size(), 5u);
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(sigchld_seen, 0);
}

// Lists the descriptors open in a freshly started shell; $$ expands to that shell's process id.
// The result includes whatever the test process itself passes on, so it is useful only compared
// with another listing.
std::set<std::string> descriptors_of_a_child(const std::string &out) {
    host::run({"sh", "-c", "ls /proc/$$/fd > " + out});
    std::ifstream in(out);
    std::set<std::string> fds;
    for (std::string fd; in >> fd;)
        fds.insert(fd);
    return fds;
}

TEST_F(HostCommands, NoLibraryDescriptorReachesAChild) {
    std::set<std::string> before = descriptors_of_a_child(sandbox.path("/fds"));
    // All three objects stay open while the second listing is made; a descriptor inherited from
    // any of them would appear as an extra number.
    host::Fd lock = host::open_lock_file();
    host::Fd console = host::open_console();
    host::ReplacementFile replacement(sandbox.path("/var/log/alert.xml"));
    ASSERT_TRUE(lock.valid() && console.valid() && replacement.ok());
    EXPECT_EQ(descriptors_of_a_child(sandbox.path("/fds")), before);
}

TEST_F(HostCommands, RenderJoinsTheWordsForTraces) {
    EXPECT_EQ(host::render({"alert_led.sh", "209", "3", "80"}), "alert_led.sh 209 3 80");
    EXPECT_EQ(host::render({}), "");
}

// The root is looked up on each call: the same path resolves differently once the variable is
// gone.
TEST_F(HostCommands, PathsResolveBelowTheRootOnlyWhenOneIsSet) {
    EXPECT_EQ(host::resolve("/var/log/alert.xml"), sandbox.root() + "/var/log/alert.xml");
    ::unsetenv("NASALERT_ROOT");
    EXPECT_EQ(host::resolve("/var/log/alert.xml"), "/var/log/alert.xml");
}

TEST_F(HostCommands, ReplacementIsAllOrNothing) {
    sandbox.write("/var/log/alert.xml", "old");
    std::string target = sandbox.path("/var/log/alert.xml");
    {
        // Leaving the scope without commit destroys the object, which must drop the four bytes
        // written and keep the old file.
        host::ReplacementFile abandoned(target);
        ASSERT_TRUE(abandoned.write("half", 4).ok());
    }
    EXPECT_EQ(sandbox.read("/var/log/alert.xml"), "old");
    {
        host::ReplacementFile file(target);
        ASSERT_TRUE(file.write("new", 3).ok());
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(sandbox.read("/var/log/alert.xml"), "new");
    int entries = 0;
    for (auto &e : std::filesystem::directory_iterator(sandbox.path("/var/log")))
        entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST_F(HostCommands, ReplacementRemovesTemporariesOfWritersThatAreGone) {
    // Forking a process and reaping it yields an id that belonged to a real writer now gone.
    // Without the waitpid it would remain as a zombie and its id would still exist.
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = "/var/log/alert.xml." + std::to_string(gone) + ".tmp";
    // The parent's id stands for another writer that is still running. In the third name, "x1" is
    // not a process id, so the sweep must leave that file alone.
    const std::string alive = "/var/log/alert.xml." + std::to_string(::getppid()) + ".tmp";
    for (const std::string &name : {dead, alive, std::string("/var/log/alert.xml.x1.tmp")})
        sandbox.write(name, "stale");
    host::ReplacementFile file(sandbox.path("/var/log/alert.xml"));
    ASSERT_TRUE(file.write("new", 3).ok());
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(sandbox.exists(dead));
    EXPECT_TRUE(sandbox.exists(alive)) << "a running writer keeps its temporary";
    EXPECT_TRUE(sandbox.exists("/var/log/alert.xml.x1.tmp")) << "not a temporary of ours";
}

} // namespace
