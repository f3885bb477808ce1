// The alert lock as other users and other writers meet it: only the
// library's writers can open the lock file, a file planted at its name is
// replaced by a raiser that may replace it, nothing touches the alert file
// without the lock, and a waiter waits in the kernel's queue for as long as
// the holder holds it.
#include "host/host.h"
#include "tests/raise/raise_fixture.h"
#include "tests/support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace nasalert::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr char kLock[] = "/var/lock/alert.lock";
constexpr char kQueue[] = "/var/lock/alert.lock.queue"; // the order of the waiters

class AlertLockTest : public RaiseTest {
  protected:
    std::string lock_path() const { return sandbox.path(kLock); }

    // The sandbox's directories down to the lock file as the appliance has
    // them: others may pass through, and anyone may create in /var/lock.
    void open_to_other_users() const {
        ::chmod(sandbox.root().c_str(), 0755);
        ::chmod(sandbox.path("/var").c_str(), 0755);
        ::chmod(sandbox.path("/var/lock").c_str(), 01777);
    }

    // Runs `body` in a child as the unprivileged user; its exit code, or
    // kChildSkipped where this process cannot become another user.
    int as_nobody(const std::function<int()> &body) const {
        return run_in_child([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                return kChildSkipped;
            return body();
        });
    }

    void expect_lock_file_is_ours() const {
        for (const char *file : {kLock, kQueue}) {
            SCOPED_TRACE(file);
            struct stat st = {};
            ASSERT_EQ(::lstat(sandbox.path(file).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_nlink, 1u);
        }
    }
};

#define SKIP_UNLESS_ROOT()                                                                                   \
    if (::geteuid() != 0)                                                                                    \
    GTEST_SKIP() << "acting as another user (a planted file, setuid) needs root; running as uid "            \
                 << ::geteuid()

// Whatever another user left at the lock file's name, a raiser running as
// root removes it, makes its own file and records under the lock; a file
// elsewhere that was reachable through the name keeps its mode and content.
TEST_F(AlertLockTest, PlantedLockFileIsReplacedByARaiserThatMayReplaceIt) {
    SKIP_UNLESS_ROOT();
    const std::string elsewhere = sandbox.path("/tmp/elsewhere");
    struct Case {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"another user's file, 0600",
         [&] {
             sandbox.write(kLock, "");
             ::chmod(lock_path().c_str(), 0600);
             ASSERT_EQ(::chown(lock_path().c_str(), kNobody, kNobody), 0);
         }},
        {"another user's file, 0666",
         [&] {
             sandbox.write(kLock, "");
             ::chmod(lock_path().c_str(), 0666);
             ASSERT_EQ(::chown(lock_path().c_str(), kNobody, kNobody), 0);
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_path().c_str(), 0666), 0); }},
        {"a symbolic link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), lock_path().c_str()), 0); }},
        {"a second name of another file",
         [&] { ASSERT_EQ(::link(elsewhere.c_str(), lock_path().c_str()), 0); }},
        {"our own file of an earlier version, 0644",
         [&] {
             sandbox.write(kLock, "");
             ::chmod(lock_path().c_str(), 0644);
         }},
        {"no lock directory", [&] { fs::remove_all(sandbox.path("/var/lock")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.remove("/var/log/alert.xml");
        sandbox.write("/dev/console", "");
        fs::remove_all(sandbox.path("/var/lock"));
        fs::create_directories(sandbox.path("/var/lock"));
        sandbox.write("/tmp/elsewhere", "keep");
        ::chmod(elsewhere.c_str(), 0644);
        c.plant();
        fireAlert(0, 3, "1");
        EXPECT_EQ(stored().size(), 1u);
        EXPECT_EQ(sandbox.console().find("Can not"), std::string::npos) << sandbox.console();
        expect_lock_file_is_ours();
        struct stat st = {};
        ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(sandbox.read("/tmp/elsewhere"), "keep");
        ASSERT_EQ(::stat(sandbox.path("/var/lock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

// The review's reproduction: a file planted by another user, then raisers
// in several processes at once. Every occurrence is stored.
TEST_F(AlertLockTest, RaisersAtOnceAfterAPlantedFileLoseNoOccurrence) {
    SKIP_UNLESS_ROOT();
    constexpr int kProcesses = 8, kEach = 3;
    sandbox.set_config("/system_mgr/mail/alert_type", -1);
    sandbox.write(kLock, "");
    ASSERT_EQ(::chown(lock_path().c_str(), kNobody, kNobody), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(in_child([p] {
            for (int i = 0; i < kEach; ++i)
                fireAlert(0, 3, std::to_string(p * kEach + i).c_str());
        }));
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(stored().size(), std::size_t(kProcesses * kEach));
    EXPECT_EQ(sandbox.console().find("Can not"), std::string::npos) << sandbox.console();
    expect_lock_file_is_ours();
}

// Another user cannot open the lock file at all, so cannot hold a read lock
// that would stall every raiser; nor can it use one it planted itself.
TEST_F(AlertLockTest, AnotherUserCannotOpenTheLockFile) {
    SKIP_UNLESS_ROOT();
    open_to_other_users();
    fireAlert(0, 3, "1");
    for (const char *file : {kLock, kQueue}) {
        std::string path = sandbox.path(file);
        int opened = as_nobody([&] {
            int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0)
                return errno == EACCES ? 0 : 2;
            return lock_reg(fd, F_SETLK64, F_RDLCK, 0, SEEK_SET, 0) == 0 ? 1 : 3;
        });
        ASSERT_NE(opened, kChildSkipped) << "could not become uid " << kNobody;
        EXPECT_EQ(opened, 0) << file << " 1: another user holds a read lock on it";
    }
    std::string path = lock_path();

    // As that user, the library refuses a file another user left.
    sandbox.remove(kLock);
    sandbox.write(kLock, "");
    ::chmod(path.c_str(), 0666);
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    int refused = as_nobody([] {
        host::Fd fd = host::open_lock_file();
        return !fd.valid() && errno == EPERM ? 0 : 1;
    });
    EXPECT_EQ(refused, 0);
}

// Makes the lock unobtainable for any user: its directory is a plain file.
void make_lock_unobtainable(const Sandbox &sandbox) {
    fs::remove_all(sandbox.path("/var/lock"));
    sandbox.write("/var/lock", "");
}

// Without the lock a raise leaves the alert file and everything that goes
// with a record alone, says what was not recorded, and still runs every
// notification that does not touch the file.
TEST_F(AlertLockTest, RaiseWithoutTheLockRecordsNothingAndStillNotifies) {
    sandbox.write("/var/log/alert.xml", alert_file_text({{0, 7, 1003, 10, "", 1}}));
    std::string before = sandbox.read("/var/log/alert.xml");
    make_lock_unobtainable(sandbox);
    fireAlert(0, 1003, nullptr);
    fireAlert(0, 3, "2");
    sandbox.wait_until_commands_end();
    EXPECT_EQ(sandbox.read("/var/log/alert.xml"), before);
    std::string console = sandbox.console();
    for (const char *what : {"alertCode:1003 [] not recorded", "alertCode:3 [2] not recorded"})
        EXPECT_NE(
            console.find("Can not open alert lock " + sandbox.path(kLock) + " (Not a directory), " + what),
            std::string::npos)
            << console;
    for (const char *skipped : {"veltAlert.sh", "sendEmailAlerts.sh", "ackAlert.sh", "sync", "access_mtd"})
        EXPECT_TRUE(sandbox.runs_of(skipped).empty()) << skipped;
    for (const char *run : {"alert_led.sh", "ganalytics", "logger"})
        EXPECT_EQ(sandbox.runs_of(run).size(), 2u) << run;
    EXPECT_EQ(sandbox.events().size(), 2u);
}

TEST_F(AlertLockTest, RemovalsWithoutTheLockChangeNothing) {
    const Records records = {{0, 7, 3, 10, "1", 1}, {0, 8, 1001, 20, "A", 1}, {0, 9, 2001, 30, "", 1}};
    struct Case {
        const char *name;
        std::function<void()> removal;
    } cases[] = {
        {"by identifier", [] { removeQORAlert(0, 8); }},
        {"all", [] { removeAllAlertInfo(); }},
        {"first of a band", [] { removeWarningOrInfoAlert(1); }},
        {"by position", [] { removeSingleAlertInfo(0, 1); }},
        {"by code", [] { removeAlertsByAlertCode(0, 3, 0, nullptr); }},
    };
    make_lock_unobtainable(sandbox);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/var/log/alert.xml", alert_file_text(records));
        std::string before = sandbox.read("/var/log/alert.xml");
        sandbox.write("/dev/console", "");
        sandbox.clear_commands();
        c.removal();
        sandbox.wait_until_commands_end();
        EXPECT_EQ(sandbox.read("/var/log/alert.xml"), before);
        EXPECT_TRUE(sandbox.commands().empty()) << sandbox.commands().front().name();
        EXPECT_NE(sandbox.console().find("Can not open alert lock " + sandbox.path(kLock) +
                                         " (Not a directory), no alert removed"),
                  std::string::npos)
            << sandbox.console();
    }
}

// Another writer of the lock, outside the library. Made before any thread
// enters the library (a fork waits for the call under way), it opens the
// file at the lock's name and locks it when told (start), and lets go when
// told again (let_go).
struct Holder {
    pid_t pid = -1;
    int tell = -1;
    int ready = -1;
};

Holder holder_of(const std::string &path) {
    int ready[2], tell[2];
    if (::pipe(ready) != 0 || ::pipe(tell) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        char c;
        (void)!::read(tell[0], &c, 1);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        lock_reg(fd, F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0);
        (void)!::write(ready[1], "x", 1);
        (void)!::read(tell[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(tell[0]);
    return {pid, tell[1], ready[0]};
}

void start(const Holder &holder) {
    char c;
    (void)!::write(holder.tell, "x", 1);
    (void)!::read(holder.ready, &c, 1);
}

void let_go(const Holder &holder) {
    (void)!::write(holder.tell, "x", 1);
    ::close(holder.tell);
    ::close(holder.ready);
    ::waitpid(holder.pid, nullptr, 0);
}

Holder hold_until_told(const std::string &path) {
    Holder holder = holder_of(path);
    start(holder);
    return holder;
}

ino_t inode_of(const std::string &path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether a lock request of this process waits in the kernel's queue for
// the file `inode`.
bool waiting_in_the_kernel_for(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string pid = " " + std::to_string(::getpid()) + " ";
    std::string file = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> POSIX") != std::string::npos && line.find(pid) != std::string::npos &&
            line.find(file) != std::string::npos)
            return true;
    return false;
}

// However long the holder takes, the raiser waits in the kernel's queue
// (where a holder that takes the lock again and again cannot pass it) and
// records only once it holds the lock.
TEST_F(AlertLockTest, RaiserWaitsInTheKernelsQueueForAsLongAsTheLockIsHeld) {
    ::setenv("NASALERT_COMMAND_DEADLINE_MS", "100", 1); // the old bound of the wait: 0.7 s
    fireAlert(0, 3, "0");                               // makes the lock file
    Holder holder = hold_until_told(lock_path());
    ASSERT_GT(holder.pid, 0);
    std::atomic<bool> returned{false};
    std::thread raiser([&] {
        fireAlert(0, 3, "1");
        returned = true;
    });
    ino_t lock_file = inode_of(lock_path());
    bool queued = eventually([&] { return waiting_in_the_kernel_for(lock_file); });
    // Well past the old bound, and the raise still waits.
    bool still_waiting = queued && !eventually([&] { return returned.load(); }, std::chrono::seconds(2));
    EXPECT_EQ(sandbox.runs_of("veltAlert.sh").size(), 1u);
    let_go(holder);
    raiser.join();
    EXPECT_TRUE(queued) << "the raiser never waited in the kernel's queue";
    EXPECT_TRUE(still_waiting);
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(sandbox.console().find("alert lock"), std::string::npos) << sandbox.console();
}

// A raiser that got the lock on a file which no longer has the name (another
// process replaced it meanwhile) starts over, and waits for the holder of
// the file that has the name now.
TEST_F(AlertLockTest, RaiserWhoseFileLostTheNameStartsOver) {
    fireAlert(0, 3, "0");
    Holder old_file = hold_until_told(lock_path());
    Holder new_file = holder_of(lock_path());
    std::atomic<bool> returned{false};
    std::thread raiser([&] {
        fireAlert(0, 3, "1");
        returned = true;
    });
    ino_t old_inode = inode_of(lock_path());
    bool queued = eventually([&] { return waiting_in_the_kernel_for(old_inode); });
    EXPECT_EQ(::rename(lock_path().c_str(), sandbox.path("/tmp/old.lock").c_str()), 0);
    start(new_file);
    ino_t new_inode = inode_of(lock_path());
    let_go(old_file);
    // Now queued for the new file, not recording on the old one.
    bool queued_again = eventually([&] { return waiting_in_the_kernel_for(new_inode); });
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(sandbox.runs_of("veltAlert.sh").size(), 1u);
    let_go(new_file);
    raiser.join();
    EXPECT_TRUE(queued) << "the raiser never waited in the kernel's queue";
    EXPECT_TRUE(queued_again);
    EXPECT_EQ(stored().size(), 2u);
}

// Another process raises back to back while this one raises now and then:
// each of this process's raises waits for the raise under way only, never
// for the other's next ones (a holder that lets go and asks again at once
// does not pass those already waiting).
TEST_F(AlertLockTest, RaiserAmidBackToBackRaisesWaitsForOneOfThemAtMost) {
    constexpr int kProbes = 10;
    sandbox.set_config("/system_mgr/mail/alert_type", -1);
    void *shared = ::mmap(nullptr, sizeof(std::atomic<int>) * 2, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *raised = new (shared) std::atomic<int>(0);
    auto *stop = new (raised + 1) std::atomic<int>(0);
    pid_t storm = in_child([raised, stop] {
        while (stop->load() == 0) {
            fireAlert(0, 3, "storm");
            ++*raised;
        }
    });
    int most = 0;
    for (int probe = 0; probe < kProbes; ++probe) {
        int soon = raised->load() + 3;
        eventually([&] { return raised->load() >= soon; }, std::chrono::seconds(60),
                   std::chrono::milliseconds(1));
        int before = raised->load();
        fireAlert(0, 3, std::to_string(probe).c_str());
        most = std::max(most, raised->load() - before);
    }
    stop->store(1);
    ::waitpid(storm, nullptr, 0);
    ::munmap(shared, sizeof(std::atomic<int>) * 2);
    // The raise under way, and one whose count was not yet added.
    EXPECT_LE(most, 2) << "raises of the other process that ended while one of ours waited";
    EXPECT_EQ(stored().size(), std::size_t(kProbes + 1));
}

} // namespace
} // namespace nasalert::test
