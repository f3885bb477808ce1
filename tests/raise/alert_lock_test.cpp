// The alert lock as other users and other writers meet it: only the
// library's writers can open the lock file, what is planted at its name is
// replaced by a raiser that may replace it (and nothing else is), nothing
// touches the alert file without the lock, every wait for it is bounded,
// nobody stopped holds the others up, and a lock of the caller's own is
// left to the caller.
#include "host/host.h"
#include "host/library_lock.h"
#include "tests/raise/raise_fixture.h"
#include "tests/support/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

    // `processes` children raise `each` alerts of distinct parameters at
    // once; returns when all have ended.
    static void raise_in_processes(int processes, int each) {
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p)
            children.push_back(in_child([p, each] {
                for (int i = 0; i < each; ++i)
                    fireAlert(0, 3, std::to_string(p * each + i).c_str());
            }));
        for (pid_t pid : children)
            ::waitpid(pid, nullptr, 0);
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
        {"another user's directory, not empty",
         [&] {
             ASSERT_EQ(::mkdir(lock_path().c_str(), 0777), 0);
             sandbox.write(std::string(kLock) + "/inside", "kept");
             ASSERT_EQ(::chown(lock_path().c_str(), kNobody, kNobody), 0);
         }},
        {"a directory at the queue's name",
         [&] { ASSERT_EQ(::mkdir(sandbox.path(kQueue).c_str(), 0777), 0); }},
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
        if (std::string(c.name) == "no lock directory") {
            EXPECT_EQ(st.st_mode & 07777, 01777u) << "as the system makes it";
        }
        std::size_t moved = 0;
        for (const auto &entry : fs::directory_iterator(sandbox.path("/var/lock")))
            if (entry.is_directory()) {
                ++moved;
                if (std::string(c.name).find("not empty") != std::string::npos) {
                    EXPECT_EQ(sandbox.read("/var/lock/" + entry.path().filename().string() + "/inside"),
                              "kept");
                }
            }
        bool directory = std::string(c.name).find("directory at") != std::string::npos ||
                         std::string(c.name).find("directory,") != std::string::npos;
        EXPECT_EQ(moved, directory ? 1u : 0u);
        std::string console = sandbox.console();
        EXPECT_EQ(console.find("Moved a directory") != std::string::npos, directory) << console;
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
    raise_in_processes(kProcesses, kEach);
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
// file at the lock's name (as `uid`, and read-only for a read lock) and
// locks it when told (start), and lets go when told again (let_go).
struct Holder {
    pid_t pid = -1;
    int tell = -1;
    int ready = -1;
};

Holder holder_of(const std::string &path, uid_t uid = 0, short type = F_WRLCK) {
    int ready[2], tell[2];
    if (::pipe(ready) != 0 || ::pipe(tell) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                         ::setresuid(uid, uid, uid) != 0))
            ::_exit(kChildSkipped);
        char c;
        (void)!::read(tell[0], &c, 1);
        int fd = ::open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR | O_CREAT, 0600);
        lock_reg(fd, F_SETLKW64, type, 0, SEEK_SET, 0);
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

Holder hold_until_told(const std::string &path, uid_t uid = 0, short type = F_WRLCK) {
    Holder holder = holder_of(path, uid, type);
    start(holder);
    return holder;
}

ino_t inode_of(const std::string &path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether this process has a descriptor open on the file `inode`.
bool has_open(ino_t inode) {
    DIR *fds = ::opendir("/proc/self/fd");
    bool found = false;
    while (const dirent *entry = fds != nullptr ? ::readdir(fds) : nullptr) {
        struct stat st = {};
        std::string fd = std::string("/proc/self/fd/") + entry->d_name;
        found = found || (entry->d_name[0] != '.' && ::stat(fd.c_str(), &st) == 0 && st.st_ino == inode);
    }
    if (fds != nullptr)
        ::closedir(fds);
    return found;
}

// The tickets taken so far from the queue file: each locker takes one
// before it waits for the lock.
uint32_t tickets_taken(const Sandbox &sandbox) {
    uint32_t next = 0;
    int fd = ::open(sandbox.path(kQueue).c_str(), O_RDONLY);
    if (fd >= 0 && ::pread(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next))
        next = 0;
    if (fd >= 0)
        ::close(fd);
    return next;
}

// A raise in a thread of its own, which may be given up on.
struct RaiseInThread {
    std::atomic<bool> returned{false};
    std::thread thread;
    explicit RaiseInThread(const char *parameter)
        : thread([this, parameter] {
              fireAlert(0, 3, parameter);
              returned = true;
          }) {}
    bool ends_within(std::chrono::milliseconds patience) {
        return eventually([this] { return returned.load(); }, patience, std::chrono::milliseconds(5));
    }
    ~RaiseInThread() { thread.join(); }
};

// A holder that keeps the lock longer than any raise could (one stopped,
// say) holds a raiser up to the bound only: the raise then records nothing,
// says so, and still notifies.
TEST_F(AlertLockTest, RaiserWaitsForAStuckHolderUpToTheBoundOnly) {
    ::setenv("NASALERT_COMMAND_DEADLINE_MS", "100", 1);
    const int bound_ms = host::lock_wait_bound_ms();
    fireAlert(0, 3, "0"); // makes the lock file
    Holder holder = hold_until_told(lock_path());
    ASSERT_GT(holder.pid, 0);
    auto began = std::chrono::steady_clock::now();
    bool returned;
    {
        RaiseInThread raise("1");
        returned = raise.ends_within(std::chrono::milliseconds(bound_ms + 20000));
        auto waited = std::chrono::steady_clock::now() - began;
        EXPECT_GE(waited, std::chrono::milliseconds(bound_ms));
        let_go(holder);
    }
    ASSERT_TRUE(returned) << "the raise waited past the bound of " << bound_ms << " ms";
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_NE(sandbox.console().find("Can not take alert lock " + lock_path() +
                                     " (it has not changed hands in " + std::to_string(bound_ms) +
                                     " ms), alertCode:3 [1] not recorded"),
              std::string::npos)
        << sandbox.console();
    EXPECT_EQ(sandbox.runs_of("alert_led.sh").size(), 2u);
}

// A raiser that got the lock on a file which no longer has the name (another
// process replaced it meanwhile) starts over, and waits for the holder of
// the file that has the name now.
TEST_F(AlertLockTest, RaiserWhoseFileLostTheNameStartsOver) {
    fireAlert(0, 3, "0");
    Holder old_file = hold_until_told(lock_path());
    Holder new_file = holder_of(lock_path());
    ino_t old_inode = inode_of(lock_path());
    uint32_t tickets = tickets_taken(sandbox);
    bool returned_early;
    {
        RaiseInThread raise("1");
        bool queued = eventually([&] { return tickets_taken(sandbox) > tickets; });
        EXPECT_EQ(::rename(lock_path().c_str(), sandbox.path("/tmp/old.lock").c_str()), 0);
        start(new_file);
        ino_t new_inode = inode_of(lock_path());
        let_go(old_file);
        // Now waiting for the new file, not recording on the old one.
        bool moved = eventually([&] { return has_open(new_inode) && !has_open(old_inode); });
        returned_early = raise.returned.load();
        EXPECT_EQ(sandbox.runs_of("veltAlert.sh").size(), 1u);
        let_go(new_file);
        EXPECT_TRUE(queued);
        EXPECT_TRUE(moved);
    }
    EXPECT_FALSE(returned_early);
    EXPECT_EQ(stored().size(), 2u);
}

// A waiter stopped while it waits (a debugger, SIGSTOP, a frozen cgroup) is
// passed over once its turn has come and it has not taken the free lock:
// those behind it go on, and it takes a new turn once it runs again.
TEST_F(AlertLockTest, StoppedWaiterIsPassedOver) {
    sandbox.set_config("/system_mgr/mail/alert_type", -1);
    fireAlert(0, 3, "0");
    Holder holder = hold_until_told(lock_path());
    uint32_t tickets = tickets_taken(sandbox);
    pid_t stopped = in_child([] { fireAlert(0, 3, "stopped"); });
    ASSERT_TRUE(eventually([&] { return tickets_taken(sandbox) == tickets + 1; }));
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    pid_t behind = in_child([] { fireAlert(0, 3, "behind"); });
    ASSERT_TRUE(eventually([&] { return tickets_taken(sandbox) == tickets + 2; }));
    let_go(holder);
    bool went_on = eventually([&] { return ::waitpid(behind, nullptr, WNOHANG) == behind; });
    Records while_stopped = stored();
    ::kill(stopped, SIGCONT);
    ::waitpid(stopped, nullptr, 0);
    if (!went_on)
        ::waitpid(behind, nullptr, 0);
    EXPECT_TRUE(went_on) << "the raiser behind a stopped one waited for it";
    EXPECT_EQ(while_stopped.size(), 2u);
    EXPECT_EQ(stored().size(), 3u);
}

// A failure to open a proper lock file (here the descriptor limit) replaces
// nothing: the file and its holder are left as they are, and the raise
// records nothing.
TEST_F(AlertLockTest, TransientFailureReplacesNothing) {
    fireAlert(0, 3, "0");
    ino_t inode = inode_of(lock_path());
    int loaded[2], go[2];
    ASSERT_TRUE(::pipe(loaded) == 0 && ::pipe(go) == 0);
    pid_t raiser = ::fork();
    if (raiser == 0) {
        fireAlert(0, 3, "0"); // everything loaded: the next raise opens only the lock files
        int lowest = ::dup(0);
        ::close(lowest);
        char c;
        (void)!::write(loaded[1], "x", 1);
        (void)!::read(go[0], &c, 1);
        struct rlimit limit = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(kChildSkipped);
        fireAlert(0, 3, "1");
        ::_exit(0);
    }
    char c;
    (void)!::read(loaded[0], &c, 1);
    Holder holder = hold_until_told(lock_path());
    (void)!::write(go[1], "x", 1);
    int status = 0;
    ::waitpid(raiser, &status, 0);
    let_go(holder);
    for (int fd : {loaded[0], loaded[1], go[0], go[1]})
        ::close(fd);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(inode_of(lock_path()), inode) << "the lock file was replaced";
    EXPECT_EQ(stored().size(), 1u);
}

// The review's case: another user raises with a lock file of its own, and a
// raiser running as root finds it. Root replaces it, but nobody can lock
// the new file until that user has let go of the old one, so the two never
// both hold the lock.
TEST_F(AlertLockTest, AnotherUsersHeldFileIsReplacedButNotUsedUntilLetGo) {
    SKIP_UNLESS_ROOT();
    open_to_other_users();
    Holder holder = holder_of(lock_path(), kNobody);
    start(holder);
    ino_t theirs = inode_of(lock_path());
    ASSERT_NE(theirs, 0u) << "could not become uid " << kNobody;
    // A third locker, made before the raise (a fork waits for the call
    // under way): told, it tries the lock at the name once.
    int tell[2], answer[2];
    ASSERT_TRUE(::pipe(tell) == 0 && ::pipe(answer) == 0);
    std::string lock = lock_path();
    pid_t third = ::fork();
    if (third == 0) {
        char c;
        (void)!::read(tell[0], &c, 1);
        int fd = ::open(lock.c_str(), O_RDWR | O_NONBLOCK);
        (void)!::write(answer[1], lock_reg(fd, F_SETLK64, F_WRLCK, 0, SEEK_SET, 0) == 0 ? "1" : "0", 1);
        ::_exit(0);
    }
    bool waited;
    char got = '?';
    {
        RaiseInThread raise("1");
        waited = eventually([&] { return has_open(theirs); }) && !raise.returned.load();
        (void)!::write(tell[1], "x", 1);
        (void)!::read(answer[0], &got, 1);
        ::waitpid(third, nullptr, 0);
        EXPECT_FALSE(fs::exists(sandbox.path("/var/log/alert.xml"))) << "recorded while the other user held";
        let_go(holder);
    }
    for (int fd : {tell[0], tell[1], answer[0], answer[1]})
        ::close(fd);
    EXPECT_TRUE(waited);
    EXPECT_EQ(got, '0') << "the lock was to be had while the other user still held its file";
    EXPECT_EQ(stored().size(), 1u);
    expect_lock_file_is_ours();
}

// A stale lock file of ours (0644) that another user opened and holds a
// read lock on is replaced by a new file, not changed in place: the old
// descriptor holds nobody up.
TEST_F(AlertLockTest, StaleFileIsReplacedSoAnOldDescriptorHoldsNobodyUp) {
    SKIP_UNLESS_ROOT();
    open_to_other_users();
    sandbox.write(kLock, "");
    ::chmod(lock_path().c_str(), 0644);
    ino_t stale = inode_of(lock_path());
    Holder reader = hold_until_told(lock_path(), kNobody, F_RDLCK);
    bool returned;
    {
        RaiseInThread raise("1");
        returned = raise.ends_within(std::chrono::seconds(20));
        let_go(reader);
    }
    EXPECT_TRUE(returned) << "the raise waited for another user's read lock";
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_NE(inode_of(lock_path()), stale);
    expect_lock_file_is_ours();
}

// Another user planting files and directories at both names whenever they
// are free, while raisers of root's run: every raise is recorded.
TEST_F(AlertLockTest, PlanterAtBothNamesWinsNothing) {
    SKIP_UNLESS_ROOT();
    constexpr int kProcesses = 4, kEach = 10;
    sandbox.set_config("/system_mgr/mail/alert_type", -1);
    open_to_other_users();
    void *shared =
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *stop = new (shared) std::atomic<int>(0);
    const std::string names[] = {lock_path(), sandbox.path(kQueue)};
    pid_t planter = in_child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            return;
        // Whenever a name is free, a directory or a file of its own takes it.
        for (int round = 0; stop->load() == 0; ++round)
            for (const std::string &name : names) {
                if (round % 2 == 0)
                    ::mkdir(name.c_str(), 0777);
                else
                    ::close(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
            }
    });
    ASSERT_TRUE(eventually([&] {
        struct stat st = {};
        return ::lstat(names[0].c_str(), &st) == 0 && st.st_uid == kNobody;
    })) << "could not plant as uid "
        << kNobody;
    raise_in_processes(kProcesses, kEach);
    stop->store(1);
    ::waitpid(planter, nullptr, 0);
    ::munmap(shared, sizeof(std::atomic<int>));
    EXPECT_EQ(stored().size(), std::size_t(kProcesses * kEach));
    EXPECT_EQ(sandbox.console().find("Can not"), std::string::npos) << sandbox.console();
}

// Whether process `pid` waits in the kernel's queue for a lock on the file
// `inode`.
bool waits_in_the_kernel(pid_t pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string holder = " " + std::to_string(pid) + " ";
    std::string file = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> POSIX") != std::string::npos && line.find(holder) != std::string::npos &&
            line.find(file) != std::string::npos)
            return true;
    return false;
}

// The kernel's deadlock check of classic locks spans every file: a holder
// of the alert lock one of whose threads waits for a lock that the raiser's
// process holds on another file would make the raise fail at once. The
// raise waits for the holder instead.
TEST_F(AlertLockTest, AnotherFilesLocksCannotMakeTheRaiseFail) {
    fireAlert(0, 3, "0");
    const std::string other = sandbox.path("/tmp/other.lock");
    int ours = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(lock_reg(ours, F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0), 0);
    int tell[2];
    ASSERT_EQ(::pipe(tell), 0);
    std::string lock = lock_path();
    pid_t holder = in_child([&] {
        ::close(tell[1]);
        int fd = ::open(lock.c_str(), O_RDWR);
        lock_reg(fd, F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0);
        std::thread([&] {
            int theirs = ::open(other.c_str(), O_RDWR);
            lock_reg(theirs, F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0);
        }).detach();
        char c;
        (void)!::read(tell[0], &c, 1);
        ::_exit(0);
    });
    ::close(tell[0]);
    ASSERT_TRUE(eventually([&] { return waits_in_the_kernel(holder, inode_of(other)); }));
    uint32_t tickets = tickets_taken(sandbox);
    {
        RaiseInThread raise("1");
        eventually([&] { return tickets_taken(sandbox) > tickets || raise.returned.load(); });
        (void)!::write(tell[1], "x", 1);
        ::waitpid(holder, nullptr, 0);
    }
    ::close(tell[1]);
    ::close(ours);
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(sandbox.console().find("Can not"), std::string::npos) << sandbox.console();
}

// A caller that holds the alert lock itself (a classic lock, as lock_reg
// takes it) and raises: the raise runs inside the caller's critical section,
// and the caller still holds the lock afterwards, so another process's raise
// waits for the caller to let go.
TEST_F(AlertLockTest, RaiseInsideTheCallersOwnLockLeavesItHeld) {
    fireAlert(0, 3, "0");
    int own = ::open(lock_path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(lock_reg(own, F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0), 0);
    fireAlert(0, 3, "1");
    EXPECT_EQ(stored().size(), 2u);
    std::string lock = lock_path();
    pid_t caller = ::getpid();
    int still_held = run_in_child([&] {
        int fd = ::open(lock.c_str(), O_RDWR);
        struct flock64 found = {};
        found.l_type = F_WRLCK;
        found.l_whence = SEEK_SET;
        return ::fcntl(fd, F_GETLK64, &found) == 0 && found.l_type == F_WRLCK && found.l_pid == caller ? 0
                                                                                                       : 1;
    });
    EXPECT_EQ(still_held, 0) << "the raise released the caller's lock";
    uint32_t tickets = tickets_taken(sandbox);
    pid_t other = in_child([] { fireAlert(0, 3, "2"); });
    eventually([&] { return tickets_taken(sandbox) > tickets; });
    bool waited = ::waitpid(other, nullptr, WNOHANG) == 0;
    ::close(own); // lets go
    ::waitpid(other, nullptr, 0);
    EXPECT_TRUE(waited) << "another process raised inside the caller's critical section";
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_EQ(sandbox.console().find("Can not"), std::string::npos) << sandbox.console();
}

// An operation called while the same thread is inside another (from a
// signal handler, say) does not run under the outer one's lock: it records
// or removes nothing, and says so.
TEST_F(AlertLockTest, CallMadeInsideAnotherCallChangesNothing) {
    fireAlert(0, 3, "0");
    std::string before = sandbox.read("/var/log/alert.xml");
    {
        const host::LibraryLock outer_call;
        fireAlert(0, 3, "1");
        removeAllAlertInfo();
    }
    EXPECT_EQ(sandbox.read("/var/log/alert.xml"), before);
    std::string refused = "Can not take alert lock " + lock_path() +
                          " (called inside another of the library's calls on this thread), ";
    for (const char *what : {"alertCode:3 [1] not recorded", "no alert removed"})
        EXPECT_NE(sandbox.console().find(refused + what), std::string::npos) << sandbox.console();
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
