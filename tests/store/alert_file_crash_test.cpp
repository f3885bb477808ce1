// The alert file under concurrent readers and killed writers: a reader never
// finds it missing, partial or empty, and a writer killed at any point leaves
// the old or the new document whole.
#include "nasalert.h"
#include "store/alert_file.h"
#include "tests/support/alert_records.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nasalert::test::List;
using nasalert::test::list_of;
using nasalert::test::Sandbox;
using nasalert::test::Stored;

constexpr char kAlertFile[] = "/var/log/alert.xml";

// Version `v` of the alerts: 1 to 40 records, each carrying `v` as its
// identifier and a long parameter full of characters that need escaping.
std::vector<Stored> version(int v) {
    std::vector<Stored> records;
    int n = 1 + v % 40;
    for (int i = 0; i < n; ++i)
        records.push_back(
            {i, v, 1000 + i, v, std::string(300, "&<>\", x"[i % 7]) + std::to_string(v), 1u + i});
    return records;
}

void write_version(int v) {
    List list = list_of(version(v));
    createAlertXml(kAlertFile, list.get());
}

// What the library's reader finds now: the version of a whole, consistent
// file, or -1.
int version_on_disk() {
    List list(initAlertXMLList());
    if (nasalert::read_alert_file(kAlertFile, list.get()) != nasalert::ReadResult::parsed || list->count == 0)
        return -1;
    int v = list->head->alertID;
    return nasalert::test::records_of(list.get()) == version(v) ? v : -1;
}

// A child in a process group of its own, so that it and the commands it is
// running can be killed together.
template <typename F> pid_t spawn(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        body();
        std::fflush(stdout);
        ::_exit(0);
    }
    ::setpgid(pid, pid);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::set<std::string> log_dir(const Sandbox &sandbox) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(sandbox.path("/var/log")))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(AlertFileConcurrency, ReaderNeverSeesAMissingOrPartialFile) {
    Sandbox sandbox;
    write_version(0);
    constexpr int kWrites = 300;
    // On a slow or loaded machine the writer may not get through all its
    // writes in time; it tells the last one it wrote by its exit status.
    pid_t writer = spawn([] {
        auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        int v = 0;
        while (v < kWrites && std::chrono::steady_clock::now() < stop)
            write_version(++v);
        std::fflush(stdout);
        ::_exit(v % 256);
    });

    int reads = 0, bad = 0, last = 0, changes = 0, status = 0;
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        int v = version_on_disk();
        ++reads;
        if (v < 0)
            ++bad;
        else if (v != last) {
            ++changes;
            last = v;
        }
    }
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(version_on_disk() % 256, WEXITSTATUS(status)) << "the last write is the one on disk";
    EXPECT_GE(version_on_disk(), kWrites / 10);
    // The reads really overlapped the writes.
    EXPECT_GT(changes, kWrites / 10) << reads << " reads";
    EXPECT_EQ(log_dir(sandbox), std::set<std::string>{"alert.xml"});
}

TEST(AlertFileConcurrency, KilledWriterLeavesTheOldOrTheNewFile) {
    Sandbox sandbox;
    write_version(39);
    const std::string old_text = sandbox.read(kAlertFile);
    write_version(38);
    const std::string new_text = sandbox.read(kAlertFile);
    write_version(39);

    unsigned start = std::random_device{}();
    SCOPED_TRACE("random start " + std::to_string(start));
    std::mt19937 random(start);
    std::uniform_int_distribution<int> delay_us(0, 12000);
    std::set<std::string> seen;
    for (int round = 0; round < 40; ++round) {
        pid_t writer = spawn([] {
            for (int i = 0;; ++i)
                write_version(i % 2 == 0 ? 38 : 39);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(-writer, SIGKILL);
        wait_exit(writer);
        std::string now = sandbox.read(kAlertFile);
        ASSERT_TRUE(now == old_text || now == new_text) << "round " << round << ":\n" << now;
        seen.insert(now);
    }
    EXPECT_NE(version_on_disk(), -1);
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml.unreadable"));

    // Temporaries that killed writers left behind, and one under this
    // process's own name, do not disturb the next write, which removes them.
    const std::string own_temp = "alert.xml." + std::to_string(::getpid()) + ".tmp";
    sandbox.write(std::string("/var/log/") + own_temp, "<config><item>stale");
    std::set<std::string> stale = log_dir(sandbox);
    stale.erase("alert.xml");
    stale.erase(own_temp);
    std::cout << "[ INFO     ] " << seen.size() << " distinct outcomes, " << stale.size()
              << " temporaries left by killed writers\n";

    write_version(7);
    EXPECT_EQ(version_on_disk(), 7);
    std::set<std::string> after = log_dir(sandbox);
    EXPECT_EQ(after.count(own_temp), 0u);
    after.erase("alert.xml");
    EXPECT_TRUE(after.empty()) << after.size() << " temporaries left";
}

} // namespace
