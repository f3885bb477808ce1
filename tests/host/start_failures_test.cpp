// Commands that cannot be started: each is reported on the debug channel
// with its program and the reason, whatever its kind, and the operation
// that ran it goes on.
#include "host/host.h"
#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>

using namespace nasalert;
using nasalert::test::Sandbox;

namespace {

class StartFailures : public ::testing::Test {
  protected:
    Sandbox sandbox;
};

struct StartCase {
    const char *kind;
    std::function<void(const host::Argv &)> start;
};

const StartCase kKinds[] = {
    {"waited for", [](const host::Argv &argv) { EXPECT_EQ(host::run(argv), host::kNotStarted); }},
    {"first line",
     [](const host::Argv &argv) {
         std::string line;
         EXPECT_EQ(host::run_first_line(argv, line, 31), host::kNotStarted);
     }},
    {"background", [](const host::Argv &argv) { EXPECT_FALSE(host::run_background(argv)); }},
    {"unexamined", [](const host::Argv &argv) { host::start_unexamined(argv); }},
};

TEST_F(StartFailures, EveryKindOfCommandReportsItsProgramAndTheReason) {
    // A file the kernel will not execute, and programs that are nowhere.
    sandbox.write("/usr/sbin/not-a-program.sh", "no #! line\n");
    ::chmod(sandbox.path("/usr/sbin/not-a-program.sh").c_str(), 0755);
    struct Program {
        host::Argv argv;
        std::string report;
    };
    const Program programs[] = {
        {{"no-such-program-anywhere"},
         "Can not start no-such-program-anywhere (No such file or directory) \n"},
        {{"/usr/sbin/missing.sh"}, "Can not start /usr/sbin/missing.sh (No such file or directory) \n"},
        {{"/usr/sbin/not-a-program.sh"}, "Can not start /usr/sbin/not-a-program.sh (Exec format error) \n"},
    };
    for (const StartCase &kind : kKinds)
        for (const Program &program : programs) {
            SCOPED_TRACE(std::string(kind.kind) + ": " + program.argv[0]);
            sandbox.write("/dev/console", "");
            kind.start(program.argv);
            EXPECT_EQ(sandbox.console(), program.report);
        }
}

// An argument longer than the kernel takes (128 KiB) fails in execve.
TEST_F(StartFailures, RaiseWithAValueTooLongToPassReportsEachCommandAndIsStillRecorded) {
    const std::string huge(200 * 1024, 'v');
    fireAlert(0, 3, huge.c_str());
    sandbox.wait_until_commands_end();
    std::string console = sandbox.console();
    for (const char *program : {"alert_led.sh", "snmp_tool"})
        EXPECT_NE(console.find(std::string("Can not start ") + program + " (Argument list too long) \n"),
                  std::string::npos)
            << program << " in: " << console;
    EXPECT_NE(sandbox.read("/var/log/alert.xml").find("<alertCode>3</alertCode>"), std::string::npos);
    EXPECT_EQ(sandbox.runs_of("veltAlert.sh").size(), 1u) << "the registration takes the stored parameter";
}

TEST_F(StartFailures, LongValueThatFitsReachesTheLedScriptWhole) {
    const std::string long_value(100 * 1024, 'v');
    fireAlert(0, 3, long_value.c_str());
    EXPECT_EQ(sandbox.runs_of("alert_led.sh"), (std::vector<test::Args>{{"3", long_value}}));
    EXPECT_EQ(sandbox.console().find("Can not start"), std::string::npos) << sandbox.console();
}

} // namespace
