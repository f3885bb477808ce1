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

// Every channel gets the parameter as the record keeps it (whole
// characters, at most the stored length, bytes the file cannot hold as it
// holds them), so that what is announced is what is recorded and no value
// is too long to pass: a value beyond what execve takes (128 KiB) reaches
// every command.
TEST_F(StartFailures, EveryChannelGetsTheStoredFormOfTheParameter) {
    struct Case {
        const char *name;
        std::string parameter;
        std::string stored;
    };
    const Case cases[] = {
        {"beyond execve", std::string(300 * 1024, 'v'), std::string(1023, 'v')},
        {"beyond the record", std::string(2023, 'v'), std::string(1023, 'v')},
        {"a character across the cut", std::string(1022, 'v') + "\xc3\xa9", std::string(1022, 'v')},
        {"a byte the file cannot hold",
         "bay\x01"
         "2",
         "bay?2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.remove("/var/log/alert.xml");
        sandbox.write("/dev/console", "");
        sandbox.clear_commands();
        fireAlert(0, 3, c.parameter.c_str());
        sandbox.wait_until_commands_end();
        EXPECT_EQ(sandbox.console().find("Can not start"), std::string::npos) << sandbox.console();
        EXPECT_EQ(sandbox.runs_of("alert_led.sh"), (std::vector<test::Args>{{"3", c.stored}}));
        EXPECT_EQ(sandbox.runs_of("veltAlert.sh"), (std::vector<test::Args>{{"0003", c.stored}}));
        for (const char *program : {"send_sms", "snmp_tool", "logger"}) {
            std::vector<test::Args> runs = sandbox.runs_of(program);
            ASSERT_EQ(runs.size(), 1u) << program;
            std::string words;
            for (const std::string &word : runs[0])
                words += word + " ";
            if (program == std::string("snmp_tool")) {
                EXPECT_NE(words.find(c.stored), std::string::npos) << program;
            }
            if (c.parameter.size() > c.stored.size()) {
                EXPECT_EQ(words.find(c.stored + c.parameter[c.stored.size()]), std::string::npos)
                    << program << " got more than the stored form";
            }
            EXPECT_EQ(words.find(c.parameter),
                      c.parameter == c.stored ? words.find(c.stored) : std::string::npos)
                << program << " got the caller's text";
        }
        EXPECT_NE(sandbox.read("/var/log/alert.xml").find("<parameter>" + c.stored + "</parameter>"),
                  std::string::npos);
    }
}

} // namespace
