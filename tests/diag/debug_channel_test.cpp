// Debug mode, the debug switch file and where debug-channel messages go.
#include "diag/debug_channel.h"
#include "diag/text.h"
#include "nasalert.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using nasalert::format_message;
using nasalert::trace;
using nasalert::test::Sandbox;
using nasalert::test::stdout_of;

namespace {

class DebugChannel : public ::testing::Test {
  protected:
    void switch_file(const std::string &content, mode_t mode = 0644) {
        sandbox.write("/tmp/dbg_alert", content);
        ::chmod(sandbox.path("/tmp/dbg_alert").c_str(), mode);
    }
    Sandbox sandbox;
};

TEST_F(DebugChannel, WithoutSwitchFileMessagesGoToConsoleAndTracesAreSilent) {
    initAlertDebug();
    EXPECT_EQ(alert_dbg_flag, 0);
    EXPECT_EQ(stdout_of([] { trace("trace %d\n", 1); }), "");
    format_message("Can not read %s \n", "/x");
    EXPECT_EQ(sandbox.console(), "Can not read /x \n");
}

// A value is never more than a part of its message's one line, in the
// debug file as on the console: its control bytes are written as escapes.
TEST_F(DebugChannel, ControlBytesOfValuesNeverStartALine) {
    const struct {
        const char *value;
        const char *written;
    } cases[] = {
        {"bay 2\nFAKE LINE: all drives healthy", "bay 2\\nFAKE LINE: all drives healthy"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x01\x1b[2J\x7f", "\\x01\\x1b[2J\\x7f"},
        {"plain, caf\xc3\xa9", "plain, caf\xc3\xa9"},
    };
    for (const auto &c : cases) {
        sandbox.write("/dev/console", "");
        format_message("Can not read %s \n", c.value);
        EXPECT_EQ(sandbox.console(), std::string("Can not read ") + c.written + " \n");
    }
    // Escapes that do not fit in the message area cut it at a whole byte.
    sandbox.write("/dev/console", "");
    format_message("%s", std::string(2000, '\x01').c_str());
    std::string console = sandbox.console();
    EXPECT_EQ(console.size() % 4, 0u);
    EXPECT_EQ(console.substr(0, 8), "\\x01\\x01");
    // A raise's message in the debug file.
    switch_file(sandbox.path("/var/log/alert-debug.log"));
    initAlertDebug();
    addAlertInfo(0, 5000, "bay 2\nFAKE LINE: all drives healthy");
    EXPECT_EQ(sandbox.read("/var/log/alert-debug.log"),
              "Can not get correct code :5000 [bay 2\\nFAKE LINE: all drives healthy]\n");
}

TEST_F(DebugChannel, SwitchFileNamesTheDebugFileWhichIsCreatedAndAppended) {
    std::string log = sandbox.path("/var/log/alert-debug.log");
    switch_file(log + "\n");
    initAlertDebug();
    EXPECT_EQ(alert_dbg_flag, 1);
    EXPECT_STREQ(alert_dbg_file, log.c_str());
    format_message("one\n");
    format_message("%s", "two");
    EXPECT_EQ(sandbox.read("/var/log/alert-debug.log"), "one\ntwo");
    EXPECT_EQ(sandbox.console(), "");
    EXPECT_EQ(stdout_of([] { trace("-->%s \n", "alert_led.sh 3"); }), "-->alert_led.sh 3 \n");
}

TEST_F(DebugChannel, LineBreaksAnywhereInTheSwitchFileAreDropped) {
    std::string dir = sandbox.path("/var/log");
    switch_file(dir + "/deb\r\nug.log\r\n");
    initAlertDebug();
    EXPECT_EQ(std::string(alert_dbg_file), dir + "/debug.log");
}

TEST_F(DebugChannel, EmptySwitchFileTurnsDebugModeOnWithConsole) {
    for (const char *content : {"", "\n"}) {
        switch_file(content);
        initAlertDebug();
        EXPECT_EQ(alert_dbg_flag, 1);
        EXPECT_STREQ(alert_dbg_file, "");
    }
    format_message("to console\n");
    EXPECT_EQ(sandbox.console(), "to console\n");
}

TEST_F(DebugChannel, DebugModeStaysOnAfterTheSwitchFileIsRemoved) {
    switch_file(sandbox.path("/var/log/d.log"));
    initAlertDebug();
    sandbox.remove("/tmp/dbg_alert");
    initAlertDebug();
    EXPECT_EQ(alert_dbg_flag, 1);
    EXPECT_STREQ(alert_dbg_file, "");
    format_message("back\n");
    EXPECT_EQ(sandbox.console(), "back\n");
    EXPECT_EQ(stdout_of([] { trace("still\n"); }), "still\n");
}

TEST_F(DebugChannel, EmptySwitchFileKeepsThePreviousDebugFile) {
    std::string log = sandbox.path("/var/log/d.log");
    switch_file(log);
    initAlertDebug();
    switch_file("");
    initAlertDebug();
    EXPECT_EQ(std::string(alert_dbg_file), log);
}

// The switch file lies in a world-writable directory: one that anybody
// could have planted is treated as absent.
TEST_F(DebugChannel, UntrustworthySwitchFilesAreTreatedAsAbsent) {
    std::string target = sandbox.path("/var/log/victim");
    sandbox.write("/var/log/real-switch", target);

    ::symlink(sandbox.path("/var/log/real-switch").c_str(), sandbox.path("/tmp/dbg_alert").c_str());
    initAlertDebug();
    EXPECT_EQ(alert_dbg_flag, 0) << "symbolic link";
    sandbox.remove("/tmp/dbg_alert");

    for (mode_t mode : {0664, 0646}) {
        switch_file(target, mode);
        initAlertDebug();
        EXPECT_EQ(alert_dbg_flag, 0) << "mode " << std::oct << mode;
    }

    std::filesystem::create_directory(sandbox.path("/tmp/dbg_alert.d"));
    sandbox.remove("/tmp/dbg_alert");
    std::filesystem::rename(sandbox.path("/tmp/dbg_alert.d"), sandbox.path("/tmp/dbg_alert"));
    initAlertDebug();
    EXPECT_EQ(alert_dbg_flag, 0) << "directory";
    EXPECT_FALSE(sandbox.exists("/var/log/victim"));
}

TEST_F(DebugChannel, SwitchFileOfAnotherUserIsTreatedAsAbsent) {
    switch_file(sandbox.path("/var/log/victim"));
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    ASSERT_EQ(::chown(sandbox.path("/tmp/dbg_alert").c_str(), 4242, 4242), 0);
    initAlertDebug();
    EXPECT_EQ(alert_dbg_flag, 0);
    EXPECT_STREQ(alert_dbg_file, "");
}

TEST_F(DebugChannel, DebugFileBehindASymbolicLinkIsNotWritten) {
    std::string victim = sandbox.path("/var/log/victim");
    sandbox.write("/var/log/victim", "precious");
    ::symlink(victim.c_str(), sandbox.path("/var/log/d.log").c_str());
    switch_file(sandbox.path("/var/log/d.log"));
    initAlertDebug();
    format_message("overwrite?\n");
    EXPECT_EQ(sandbox.read("/var/log/victim"), "precious");
    EXPECT_EQ(sandbox.console(), "") << "no fallback to the console";
}

// The debug file too may have been planted by another user: a FIFO does
// not block the caller, and anything but a plain file of root or ours that
// nobody else may write, and that has no other name, keeps the channel
// silent.
TEST_F(DebugChannel, PlantedDebugFileSilencesTheChannel) {
    const std::string log = sandbox.path("/var/log/d.log");
    const std::string other = sandbox.path("/var/log/other");
    struct Case {
        const char *name;
        std::function<bool()> plant; // false: cannot be set up here
    } cases[] = {
        {"a FIFO without a reader", [&] { return ::mkfifo(log.c_str(), 0666) == 0; }},
        {"group-writable",
         [&] { return sandbox.write("/var/log/d.log", "x"), ::chmod(log.c_str(), 0664) == 0; }},
        {"writable by others",
         [&] { return sandbox.write("/var/log/d.log", "x"), ::chmod(log.c_str(), 0606) == 0; }},
        {"a directory", [&] { return std::filesystem::create_directory(log); }},
        {"a hard link to another file",
         [&] { return sandbox.write("/var/log/other", "x"), ::link(other.c_str(), log.c_str()) == 0; }},
        {"another user's file",
         [&] {
             return sandbox.write("/var/log/d.log", "x"),
                    ::geteuid() == 0 && ::chown(log.c_str(), 4242, 4242) == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(log);
        if (!c.plant()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root to give a file to another user\n";
            continue;
        }
        switch_file(log);
        int result = nasalert::test::run_in_child([] {
            initAlertDebug();
            format_message("planted?\n");
            return 0;
        });
        EXPECT_EQ(result, 0) << "the message blocked";
        if (std::filesystem::is_regular_file(log)) {
            EXPECT_EQ(sandbox.read("/var/log/d.log"), "x");
        }
        EXPECT_EQ(sandbox.console(), "") << "no fallback to the console";
    }
}

TEST_F(DebugChannel, DebugFileIsCreatedForItsOwnerOnly) {
    switch_file(sandbox.path("/var/log/d.log"));
    initAlertDebug();
    mode_t before = ::umask(0);
    format_message("one\n");
    ::umask(before);
    struct stat st;
    ASSERT_EQ(::stat(sandbox.path("/var/log/d.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    format_message("two\n");
    EXPECT_EQ(sandbox.read("/var/log/d.log"), "one\ntwo\n");
}

TEST_F(DebugChannel, DebugFileInMissingDirectoryLosesTheMessage) {
    switch_file(sandbox.path("/no/such/dir/d.log"));
    initAlertDebug();
    format_message("lost\n");
    EXPECT_EQ(sandbox.console(), "");
}

TEST_F(DebugChannel, OverlongMessageIsCutToTheMessageArea) {
    std::string text(4000, 'x');
    format_message("%s", text.c_str());
    EXPECT_EQ(sandbox.console(), std::string(nasalert::kMessageAreaSize - 1, 'x'));
}

TEST_F(DebugChannel, MissingConsoleDropsTheMessage) {
    sandbox.remove("/dev/console");
    format_message("nowhere\n");
    EXPECT_FALSE(sandbox.exists("/dev/console")) << "the console is never created";
}

TEST(StripLineBreaks, DropsEveryCarriageReturnAndLineFeed) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"a\r\nb\r\n", "ab"}, {"\n\r", ""}, {"plain text", "plain text"}, {" x \t", " x \t"}};
    for (const Case &c : cases) {
        char out[32];
        EXPECT_EQ(nasalert::strip_line_breaks(c.in, out), 0);
        EXPECT_STREQ(out, c.out);
    }
    char out[4];
    EXPECT_EQ(nasalert::strip_line_breaks(nullptr, out), -1);
    EXPECT_EQ(nasalert::strip_line_breaks("x", nullptr), -1);
}

} // namespace
