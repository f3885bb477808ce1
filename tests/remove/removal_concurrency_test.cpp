// Removals and other writers of the alert file: every removal waits for the
// alert lock, so a change made meanwhile under the lock is not lost, and
// processes raising and removing at once lose nothing.
#include "tests/remove/removal_fixture.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace nasalert::test {
namespace {

using RemovalConcurrency = RemovalTest;

// Another process that holds the alert lock while it rewrites the alert
// file with `records`, as a raise does: takes the lock, says so, waits a
// while, writes and lets go.
pid_t rewrite_under_lock(const Sandbox &sandbox, const std::string &file_path, const Records &records) {
    return hold_alert_lock_in_child(
        sandbox, [&] { std::ofstream(file_path, std::ios::trunc) << alert_file_text(records); });
}

TEST_F(RemovalConcurrency, EveryRemovalWaitsForTheLockAndKeepsWhatWasAddedMeanwhile) {
    const Records before = {{0, 7, 3, 0, "1", 1}, {0, 8, 1001, 0, "v", 1}, {0, 9, 2001, 0, "", 1}};
    const Stored raised = {0, 30, 5, 0, "", 1}; // added by the lock holder, in front
    Records after_raise = before;
    after_raise.insert(after_raise.begin(), raised);
    struct Case {
        const char *name;
        std::function<void()> remove;
        Records left;
    };
    const Case cases[] = {
        {"by id", [] { removeQORAlert(0, 8); }, without(after_raise, {2})},
        {"band", [] { removeWarningOrInfoAlert(2001); }, without(after_raise, {3})},
        {"position", [] { removeSingleAlertInfo(0, 2); }, without(after_raise, {1})},
        {"code", [] { removeAlertsByAlertCode(0, 3, 0, nullptr); }, without(after_raise, {1})},
        {"all", [] { removeAllAlertInfo(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_alerts(before);
        pid_t holder = rewrite_under_lock(sandbox, sandbox.path("/var/log/alert.xml"), after_raise);
        ASSERT_GT(holder, 0);
        c.remove();
        ::waitpid(holder, nullptr, 0);
        EXPECT_EQ(stored(), c.left);
    }
}

TEST_F(RemovalConcurrency, ProcessesRaisingAndRemovingAtOnceLoseNothing) {
    // An info and a record without definition to keep; six warnings, of
    // which the band remover takes the first two and the others the last two.
    Records initial = {{0, 500, 777, 0, "kept", 1}, {0, 501, 2001, 0, "", 1}};
    for (int i : {2, 3, 4, 5, 0, 1})
        initial.push_back({0, 510 + i, 1001, 0, "rm-" + std::to_string(i), 1});
    write_alerts(initial);

    constexpr int kRaisers = 4, kRepeats = 5;
    std::vector<std::function<void()>> work;
    for (int p = 0; p < kRaisers; ++p)
        work.push_back([p] {
            for (int i = 0; i < kRepeats; ++i)
                fireAlert(p, 3, std::to_string(p).c_str());
        });
    work.push_back([] { removeAlertsByAlertCode(0, 1001, 1, "RM-0"); });
    work.push_back([] { removeQORAlert(0, 511); });
    work.push_back([] {
        removeWarningOrInfoAlert(1001);
        removeWarningOrInfoAlert(1500);
    });
    std::vector<pid_t> children;
    for (const auto &job : work) {
        pid_t pid = ::fork();
        if (pid == 0) {
            job();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);

    unsigned raised = 0;
    std::vector<std::string> warnings;
    std::size_t bays = 0;
    bool kept = false, info = false;
    for (const Stored &s : stored()) {
        if (s.code == 3) {
            raised += s.counts;
            ++bays;
        }
        if (s.code == 1001)
            warnings.push_back(s.parameter);
        kept = kept || s == initial[0];
        info = info || s == initial[1];
    }
    EXPECT_EQ(raised, unsigned(kRaisers * kRepeats));
    EXPECT_EQ(bays, std::size_t(kRaisers));
    EXPECT_EQ(warnings, (std::vector<std::string>{"rm-4", "rm-5"}));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(info);
}

} // namespace
} // namespace nasalert::test
