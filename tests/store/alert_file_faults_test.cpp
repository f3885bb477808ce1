// The alert file when the host fails: a file that exists but cannot be read
// is never overwritten.
#include "nasalert.h"
#include "store/alert_file.h"
#include "tests/support/alert_records.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nasalert::test {
namespace {

namespace fs = std::filesystem;

constexpr char kAlertFile[] = "/var/log/alert.xml";

const Records kThree = {{0, 7, 3, 10, "2", 1}, {0, 8, 1001, 20, "A", 2}, {0, 9, 2001, 30, "", 1}};

class AlertFileFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.write_catalog("en_US", "0003 = Drive %1 failed\r\n1001 = Volume %1 degraded\r\n"
                                       "1003 = Fan stopped\r\n2001 = Update ready\r\n");
        sandbox.write(kAlertFile, alert_file_text(kThree));
        original = sandbox.read(kAlertFile);
    }

    // What /var/log holds besides the alert file: temporaries left behind.
    std::set<std::string> leftovers() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(sandbox.path("/var/log")))
            if (entry.path().filename() != "alert.xml")
                names.insert(entry.path().filename().string());
        return names;
    }

    bool mirrored() const { return !sandbox.commands_named("access_mtd").empty(); }

    Sandbox sandbox;
    std::string original;
};

// ---- A file that exists but cannot be read ----

// The caller of the review: the file is 0600 and the caller's real user is
// not the one it runs as. As root, a child takes real uid "nobody" and keeps
// effective uid 0, so a real-uid check fails while the open would work; as
// any other user, the file is made unreadable to it.
int as_caller_who_cannot_check(const Sandbox &sandbox, const std::function<void()> &operation) {
    if (::geteuid() != 0) {
        ::chmod(sandbox.path(kAlertFile).c_str(), 0);
        operation();
        ::chmod(sandbox.path(kAlertFile).c_str(), 0644);
        return 0;
    }
    ::chmod(sandbox.path(kAlertFile).c_str(), 0600);
    return run_in_child([&] {
        if (::setresuid(65534, 0, 0) != 0)
            return kChildSkipped;
        operation();
        return 0;
    });
}

TEST_F(AlertFileFaults, FileTheCallerCannotReadIsNeverOverwritten) {
    struct Case {
        const char *name;
        std::function<void()> operation;
    } cases[] = {
        {"removal by an unknown identifier", [] { removeQORAlert(0, 999999); }},
        {"removal by an unknown position", [] { removeSingleAlertInfo(0, 99); }},
        {"removal by an absent code", [] { removeAlertsByAlertCode(0, 1003, 0, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write(kAlertFile, original);
        sandbox.clear_commands();
        ASSERT_NE(as_caller_who_cannot_check(sandbox, c.operation), kChildSkipped);
        EXPECT_EQ(sandbox.read(kAlertFile), original);
        EXPECT_FALSE(mirrored());
    }
}

// A raise registers first; then, unable to read the file, it keeps the
// file as it is and says so, rather than writing a file that holds only the
// new alert. A caller that can open the file records as usual.
TEST_F(AlertFileFaults, RaiseThatCannotReadTheFileKeepsIt) {
    ASSERT_NE(as_caller_who_cannot_check(sandbox, [] { fireAlert(0, 1003, nullptr); }), kChildSkipped);
    EXPECT_EQ(sandbox.commands_named("veltAlert.sh").size(), 1u);
    Records now = stored_records();
    ASSERT_GE(now.size(), kThree.size());
    for (const Stored &record : kThree)
        EXPECT_NE(std::find(now.begin(), now.end(), record), now.end()) << record;
    if (::geteuid() != 0) {
        EXPECT_EQ(sandbox.read(kAlertFile), original);
        EXPECT_NE(sandbox.console().find("Can not record alertCode:1003"), std::string::npos);
    } else {
        EXPECT_EQ(now.size(), kThree.size() + 1);
    }
}

// Something that is not a file at the alert file's place: the read fails
// with a reason, which the debug channel names, and nothing is written.
TEST_F(AlertFileFaults, ReadFailureIsReportedWithItsReason) {
    sandbox.remove(kAlertFile);
    fs::create_directory(sandbox.path(kAlertFile));
    EXPECT_EQ(removeQORAlert(0, 7), 1);
    removeAllAlertInfo();
    EXPECT_NE(
        sandbox.console().find("Can not read alert file " + sandbox.path(kAlertFile) + " (Is a directory)"),
        std::string::npos)
        << sandbox.console();
    EXPECT_FALSE(mirrored());
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml.unreadable"));
}

// A process short of descriptors for a moment must not take its alerts for
// none: only a file that does not exist is missing.
TEST_F(AlertFileFaults, ShortageOfDescriptorsIsNotAMissingFile) {
    int result = run_in_child([] {
        rlimit limit = {64, 64};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::dup(0) >= 0) {
        }
        AlertXMLList list = {};
        return static_cast<int>(read_alert_file(kAlertFile, &list));
    });
    EXPECT_EQ(result, static_cast<int>(static_cast<ReadResult>(3)));
    sandbox.remove(kAlertFile);
    AlertXMLList list = {};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(read_alert_file(kAlertFile, &list), ReadResult::missing); }),
              "read /var/log/alert.xml not exist \n");
}

} // namespace
} // namespace nasalert::test
