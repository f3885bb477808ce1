// The alert file when the host fails: a file that exists but cannot be read
// is never overwritten, a rewrite that cannot be done is reported and
// leaves the old file, and the faults of the file system table (a full or
// read-only /var/log, something planted at a temporary's name).
#include "host/testing.h"
#include "nasalert.h"
#include "store/alert_file.h"
#include "tests/support/alert_records.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <signal.h>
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

// A raise unable to read the file keeps the file as it is and says so,
// rather than writing a file that holds only the new alert; it registers
// nothing that no record would hold. A caller that can open the file
// records as usual.
TEST_F(AlertFileFaults, RaiseThatCannotReadTheFileKeepsIt) {
    ASSERT_NE(as_caller_who_cannot_check(sandbox, [] { fireAlert(0, 1003, nullptr); }), kChildSkipped);
    Records now = stored_records();
    ASSERT_GE(now.size(), kThree.size());
    for (const Stored &record : kThree)
        EXPECT_NE(std::find(now.begin(), now.end(), record), now.end()) << record;
    if (::geteuid() != 0) {
        EXPECT_EQ(sandbox.read(kAlertFile), original);
        EXPECT_NE(sandbox.console().find("Can not record alertCode:1003"), std::string::npos);
        EXPECT_TRUE(sandbox.commands_named("veltAlert.sh").empty());
    } else {
        EXPECT_EQ(now.size(), kThree.size() + 1);
        EXPECT_EQ(sandbox.commands_named("veltAlert.sh").size(), 1u);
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
    EXPECT_EQ(result, static_cast<int>(ReadResult::unreadable));
    sandbox.remove(kAlertFile);
    AlertXMLList list = {};
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(read_alert_file(kAlertFile, &list), ReadResult::missing); }),
              "read /var/log/alert.xml not exist \n");
}

// ---- A rewrite that cannot be done ----

// rename() cannot put a file over a directory, whoever the caller is.
TEST_F(AlertFileFaults, FailedRewriteIsReportedAndLeavesNoTemporary) {
    sandbox.remove(kAlertFile);
    fs::create_directory(sandbox.path(kAlertFile));
    AlertXMLList *list = initAlertXMLList();
    EXPECT_EQ(createAlertXml(kAlertFile, list), -1);
    freeAlertXMLList(list);
    EXPECT_NE(sandbox.console().find("Can not write alert file " + sandbox.path(kAlertFile) +
                                     " (rename: Is a directory), it is left as it was"),
              std::string::npos)
        << sandbox.console();
    EXPECT_TRUE(leftovers().empty()) << *leftovers().begin();
    EXPECT_TRUE(fs::is_directory(sandbox.path(kAlertFile)));
    EXPECT_EQ(sandbox.commands_named("sync").size(), 1u) << "sync and the mirror run as after any write";
    EXPECT_TRUE(mirrored());
}

// A file-size limit (a caller's "ulimit -f") lets only the first bytes of
// the new document reach the disk: that cut file is never renamed in. The
// old file stays byte for byte, and the failure is named.
TEST_F(AlertFileFaults, FileSizeLimitNeverCutsTheFile) {
    struct Case {
        const char *name;
        std::function<int()> operation; // 0 when it says that nothing was written
    } cases[] = {
        {"createAlertXml",
         [] {
             Records many(24, Stored{0, 5, 3, 100, "bay 5", 1});
             List list = list_of(many);
             return createAlertXml(kAlertFile, list.get()) == -1 ? 0 : 1;
         }},
        {"a raise", [] { return fireAlert(0, 1003, nullptr), 0; }},
        {"a removal", [] { return removeQORAlert(0, 9) == 1 ? 0 : 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write(kAlertFile, original);
        sandbox.write("/dev/console", "");
        EXPECT_EQ(run_in_child([&] {
                      ::signal(SIGXFSZ, SIG_IGN);
                      rlimit limit = {200, 200};
                      ::setrlimit(RLIMIT_FSIZE, &limit);
                      return c.operation();
                  }),
                  0)
            << "the operation reports that nothing was written";
        sandbox.wait_until_commands_end();
        EXPECT_EQ(sandbox.read(kAlertFile), original);
        EXPECT_NE(sandbox.console().find("Can not write alert file " + sandbox.path(kAlertFile) +
                                         " (write: File too large), it is left as it was"),
                  std::string::npos)
            << sandbox.console();
        EXPECT_TRUE(leftovers().empty()) << *leftovers().begin();
    }
}

// ---- An unparsable file whose copy cannot be made whole ----

// Makes the first file call named `name` that `operation` will make fail
// with EIO: a run that only counts the calls finds its number, then `reset`
// lays the state that run started from again.
void fail_first_call_named(const std::string &name, const std::function<void()> &operation,
                           const std::function<void()> &reset) {
    nasalert::testing::fail_file_call(0, nasalert::testing::FileFault::none);
    operation();
    std::vector<std::string> calls = nasalert::testing::file_calls_made();
    nasalert::testing::stop_file_faults();
    reset();
    auto found = std::find(calls.begin(), calls.end(), name);
    ASSERT_NE(found, calls.end()) << "no " << name;
    nasalert::testing::fail_file_call(static_cast<int>(found - calls.begin()) + 1,
                                      nasalert::testing::FileFault::eio);
}

// The copy kept aside before a write is the only trace of an unparsable
// file's alerts: when it cannot be made whole, nothing is written, the file
// stays byte for byte, and the debug channel names the path and the reason.
// A file-size limit in a child stands in for a nearly full disk.
TEST_F(AlertFileFaults, UnparsableFileIsNotReplacedWhenItsCopyFails) {
    const std::string kept = "/var/log/alert.xml.unreadable";
    Records many;
    for (int i = 1; i <= 150; ++i)
        many.push_back({0, i, 3, i, "bay" + std::to_string(i), 1});
    std::string unparsable = alert_file_text(many);
    unparsable.resize(unparsable.size() - 20);
    struct Case {
        const char *name;
        std::function<void()> fault; // in the child, before the raise
        std::string reason;
    } cases[] = {
        {"a file-size limit",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit limit = {4096, 4096};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         "write: File too large"},
        {"a link of the copy that fails",
         [&] {
             fail_first_call_named(
                 "link", [] { fireAlert(0, 3, "9"); },
                 [&] {
                     sandbox.wait_until_commands_end();
                     sandbox.write(kAlertFile, unparsable);
                     fs::remove_all(sandbox.path(kept));
                     sandbox.write("/dev/console", "");
                     sandbox.clear_commands();
                 });
         },
         "link: Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write(kAlertFile, unparsable);
        sandbox.write("/dev/console", "");
        sandbox.clear_commands();
        fs::remove_all(sandbox.path(kept));
        EXPECT_EQ(run_in_child([&] {
                      c.fault();
                      fireAlert(0, 3, "9");
                      return 0;
                  }),
                  0);
        sandbox.wait_until_commands_end();
        EXPECT_TRUE(sandbox.read(kAlertFile) == unparsable) << "now " << stored_records().size() << " alerts";
        EXPECT_FALSE(fs::is_regular_file(sandbox.path(kept)));
        EXPECT_NE(sandbox.console().find("Could not keep unreadable alert file " + sandbox.path(kAlertFile) +
                                         " as " + sandbox.path(kept) + " (" + c.reason +
                                         "), it is left as it was"),
                  std::string::npos)
            << sandbox.console();
        EXPECT_EQ(sandbox.commands_named("veltAlert.sh").size(), 1u) << "the raise registered";
        EXPECT_EQ(sandbox.acknowledged_ids(), std::vector<int>{sandbox.last_issued_id()})
            << "and withdrew what it registered";
        EXPECT_TRUE(sandbox.commands_named("sendEmailAlerts.sh").empty());
        EXPECT_FALSE(mirrored()) << "the unparsable file is not mirrored either";
        std::set<std::string> left = leftovers();
        left.erase("alert.xml.unreadable");
        EXPECT_TRUE(left.empty()) << *left.begin();
    }
}

// ---- The file system faults ----

// A FIFO or a directory at the name a temporary had before names were made
// unique neither blocks nor stops a rewrite: that name is never opened.
TEST_F(AlertFileFaults, ThingsPlantedAtTheOldTemporaryNameAreHarmless) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        sandbox.write(kAlertFile, original);
        int result = run_in_child([&] {
            std::string own = "/var/log/alert.xml." + std::to_string(::getpid()) + ".tmp";
            int made =
                fifo ? ::mkfifo(sandbox.path(own).c_str(), 0666) : ::mkdir(sandbox.path(own).c_str(), 0777);
            if (made != 0)
                return kChildSkipped;
            return removeQORAlert(0, 8);
        });
        EXPECT_EQ(result, 0) << (result == kChildHung ? "the rewrite hung" : "the removal failed");
        EXPECT_EQ(stored_records(), (Records{kThree[0], kThree[2]}));
        for (const std::string &name : leftovers())
            fs::remove_all(sandbox.path("/var/log/" + name));
    }
}

// In a child with /var/log on a small tmpfs of its own: `fault` makes the
// file system fail, then `operation` runs. The child's exit code is the
// operation's; the parent skips where no namespace can be had.
class FileSystemFaults : public AlertFileFaults {
  protected:
    int run_with_small_log_fs(const std::function<void()> &fault, const std::function<int()> &operation) {
        int result = run_in_child([&] {
            std::string why;
            if (!mount_small_tmpfs(sandbox.path("/var/log"), "64k", why)) {
                sandbox.write("/skip-reason", why);
                return kChildSkipped;
            }
            sandbox.write(kAlertFile, original);
            fault();
            int status = operation();
            // What the mount held, for the parent to see.
            sandbox.write("/seen-alert-file", sandbox.read(kAlertFile));
            std::string names;
            for (const std::string &name : leftovers())
                names += name + "\n";
            sandbox.write("/seen-names", names);
            return status;
        });
        if (result == kChildSkipped)
            skip_reason = sandbox.read("/skip-reason");
        return result;
    }

    static int write_many() {
        Records many(200, Stored{0, 1, 3, 1, std::string(900, 'p'), 1});
        AlertXMLList *list = initAlertXMLList();
        for (const Stored &r : many) {
            AlertXMLNode node = {};
            node.alertCode = r.code;
            std::snprintf(node.parameter, sizeof node.parameter, "%s", r.parameter.c_str());
            insertAlertXMLNode(list, &node, 1);
        }
        int status = createAlertXml(kAlertFile, list);
        freeAlertXMLList(list);
        return status == -1 ? 1 : 0;
    }

    std::string skip_reason;
};

TEST_F(FileSystemFaults, FullFileSystemKeepsTheOldFileAndReportsIt) {
    int result = run_with_small_log_fs(
        [this] {
            // Fill what is left, so that the new document does not fit.
            std::string filler(64 << 10, 'f');
            sandbox.write("/var/log/filler", filler);
        },
        write_many);
    if (result == kChildSkipped)
        GTEST_SKIP() << "no small file system of our own: " << skip_reason;
    EXPECT_EQ(result, 1) << "createAlertXml gives -1";
    EXPECT_EQ(sandbox.read("/seen-alert-file"), original);
    EXPECT_EQ(sandbox.read("/seen-names"), "filler\n") << "no temporary is left";
    EXPECT_NE(sandbox.console().find("(write: No space left on device), it is left as it was"),
              std::string::npos)
        << sandbox.console();
}

TEST_F(FileSystemFaults, ReadOnlyLogDirectoryKeepsTheFileAndReportsIt) {
    int result = run_with_small_log_fs(
        [this] { ::mount("", sandbox.path("/var/log").c_str(), "", MS_REMOUNT | MS_RDONLY, nullptr); },
        [] {
            fireAlert(0, 1003, nullptr);
            return removeQORAlert(0, 7);
        });
    if (result == kChildSkipped)
        GTEST_SKIP() << "no small file system of our own: " << skip_reason;
    EXPECT_EQ(result, 1) << "the removal is not done";
    EXPECT_EQ(sandbox.read("/seen-alert-file"), original);
    EXPECT_NE(sandbox.console().find("(create: Read-only file system), it is left as it was"),
              std::string::npos)
        << sandbox.console();
    EXPECT_EQ(sandbox.commands_named("veltAlert.sh").size(), 1u) << "the raise registered";
}

// Nothing is withdrawn or mailed ahead of the file: with /var/log read-only
// no write can be done, so no acknowledgement may name a record that is
// still stored, a raise withdraws the identifier it registered and starts
// no e-mail, and its LED and other notifications still run.
TEST_F(FileSystemFaults, NoSideEffectOfARecordTheFileDidNotGet) {
    struct Case {
        const char *name;
        std::function<void()> operation;
        int raised_code; // 0 for a removal
    } cases[] = {
        {"a new alert", [] { fireAlert(0, 1003, nullptr); }, 1003},
        {"a repeat that merges into id 7", [] { fireAlert(0, 3, "2"); }, 3},
        {"removal of all", [] { removeAllAlertInfo(); }, 0},
        {"removal of the first warning", [] { removeWarningOrInfoAlert(1001); }, 0},
        {"removal by position", [] { removeSingleAlertInfo(0, 1); }, 0},
        {"removal by code", [] { removeAlertsByAlertCode(0, 3, 0, nullptr); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.clear_commands();
        sandbox.write("/dev/console", "");
        int result = run_with_small_log_fs(
            [this] { ::mount("", sandbox.path("/var/log").c_str(), "", MS_REMOUNT | MS_RDONLY, nullptr); },
            [&] {
                c.operation();
                return 0;
            });
        if (result == kChildSkipped)
            GTEST_SKIP() << "no small file system of our own: " << skip_reason;
        sandbox.wait_until_commands_end();
        EXPECT_EQ(sandbox.read("/seen-alert-file"), original);
        std::vector<int> acknowledged = sandbox.acknowledged_ids();
        if (c.raised_code == 0) {
            EXPECT_TRUE(acknowledged.empty()) << acknowledged.front();
            continue;
        }
        EXPECT_EQ(acknowledged, std::vector<int>{sandbox.last_issued_id()}) << "only the new id is withdrawn";
        EXPECT_TRUE(sandbox.commands_named("sendEmailAlerts.sh").empty());
        EXPECT_EQ(sandbox.commands_named("alert_led.sh").size(), 1u);
        EXPECT_NE(sandbox.console().find("Can not record alertCode:" + std::to_string(c.raised_code) + " \n"),
                  std::string::npos)
            << sandbox.console();
    }
}

} // namespace
} // namespace nasalert::test
