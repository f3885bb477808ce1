// A nearly full /var/log, for real: a small tmpfs and a small ext4 on a loop
// device, each mounted over the sandbox's /var/log in a mount namespace of
// a child's own, filled until 0 to 8 pages or blocks are left. A raise and
// a removal on alert files of 1, 24 and 200 alerts leave the old file or the
// new one, whole, and what they acknowledge agrees with which one it is.
#include "nasalert.h"
#include "store/alert_file.h"
#include "tests/support/alert_records.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <linux/loop.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <vector>

namespace nasalert::test {
namespace {

namespace fs = std::filesystem;

constexpr char kAlertFile[] = "/var/log/alert.xml";
constexpr int kRaisedCode = 1002;
constexpr int kMostFree = 8;

enum class Kind { tmpfs, ext4 };
enum class Operation { raise, removal };

void PrintTo(Kind kind, std::ostream *out) {
    *out << (kind == Kind::tmpfs ? "tmpfs" : "ext4");
}

const char *name_of(Operation op) {
    return op == Operation::raise ? "raise" : "removal";
}

// `count` alerts, warnings and critical ones in turn (the first a warning,
// which the removal takes), with identifiers from `first_id`.
Records alerts(int count, int first_id) {
    Records out;
    for (int i = 0; i < count; ++i) {
        bool warning = i % 2 == 0;
        out.push_back(
            {0, first_id + i, warning ? 1001 : 201, 1700000000 + i,
             (warning ? "volume-" : "bay ") + std::to_string(i) + " on shelf A of the main enclosure",
             static_cast<uint32_t>(1 + i % 3)});
    }
    return out;
}

// ---- Mounting a small file system over /var/log, in the child ----

// A private mount namespace: as root a plain one; otherwise, for a tmpfs
// only, one in a user namespace of our own.
bool private_mounts(Kind kind, const std::string &dir, std::string &why) {
    if (::geteuid() != 0) {
        if (kind == Kind::ext4) {
            why = "a loop-mounted ext4 needs root";
            return false;
        }
        return mount_small_tmpfs(dir, "256k", why);
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("a private mount namespace: ") + std::strerror(errno);
        return false;
    }
    if (kind == Kind::tmpfs && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
        why = std::string("mounting a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool run_program(const std::vector<std::string> &argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string mkfs_ext4() {
    for (const char *path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"})
        if (::access(path, X_OK) == 0)
            return path;
    return "";
}

// A 512 KiB ext4 of 1 KiB blocks, none reserved, on a loop device that goes
// when it is unmounted (with the namespace, when the child ends).
bool mount_small_ext4(const std::string &image, const std::string &dir, std::string &why) {
    std::string mkfs = mkfs_ext4();
    if (mkfs.empty()) {
        why = "mkfs.ext4 (e2fsprogs) is not installed";
        return false;
    }
    int made = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool sized = made >= 0 && ::ftruncate(made, 512 << 10) == 0;
    if (made >= 0)
        ::close(made);
    if (!sized || !run_program({mkfs, "-q", "-F", "-b", "1024", "-m", "0", image})) {
        why = "could not make the ext4 image";
        return false;
    }
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (control < 0 || backing < 0) {
        why = std::string("opening /dev/loop-control or the image: ") + std::strerror(errno);
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        std::string device = "/dev/loop" + std::to_string(n);
        int loop = n < 0 ? -1 : ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
            why = "no free loop device (" + device + "): " + std::strerror(errno);
            return false;
        }
        loop_config config = {};
        config.fd = static_cast<uint32_t>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        bool attached = ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
        int error = errno;
        bool mounted = attached && ::mount(device.c_str(), dir.c_str(), "ext4", 0, nullptr) == 0;
        if (attached && !mounted)
            error = errno;
        ::close(loop);
        if (mounted)
            return true;
        if (error != EBUSY) {
            why = "attaching and mounting " + device + ": " + std::strerror(error);
            return false;
        }
    }
    why = "every free loop device was taken by another process";
    return false;
}

// ---- Filling it ----

long blocks_free(const std::string &dir) {
    struct statvfs st = {};
    return ::statvfs(dir.c_str(), &st) == 0 ? static_cast<long>(st.f_bavail) : -1;
}

long block_size(const std::string &dir) {
    struct statvfs st = {};
    return ::statvfs(dir.c_str(), &st) == 0 ? static_cast<long>(st.f_bsize) : 4096;
}

// Grows or shrinks a filler file until `wanted` blocks are left (a file's
// own mapping blocks make the first guess miss on ext4); what is left.
long fill_until(const std::string &dir, long wanted) {
    std::string filler = dir + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    long size = block_size(dir);
    off_t length = 0;
    std::vector<char> block(static_cast<std::size_t>(size), 'f');
    for (int round = 0; round < 64 && fd >= 0; ++round) {
        ::fsync(fd);
        long left = blocks_free(dir);
        if (left == wanted)
            break;
        if (left > wanted) {
            for (long i = 0; i < left - wanted; ++i)
                if (::pwrite(fd, block.data(), block.size(), length) == size)
                    length += size;
        } else {
            length = std::max<off_t>(0, length - (wanted - left) * size);
            if (::ftruncate(fd, length) != 0)
                break;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return blocks_free(dir);
}

// ---- One case ----

struct Case {
    int alerts;
    Operation op;
    long free_wanted;
};

// What the operation left: the old file byte for byte, the new one whole,
// a file that does not parse (cut), or one with other records.
std::string outcome(const std::string &now, const std::string &before, Records expected_after) {
    if (now == before)
        return "old";
    List list(initAlertXMLList());
    if (!parse_alert_document(now.data(), now.size(), list.get()))
        return "cut";
    Records got = records_of(list.get());
    // The time of a raised record is the clock's; the rest is known.
    for (std::size_t i = 0; i < got.size() && i < expected_after.size(); ++i)
        if (expected_after[i].code == kRaisedCode)
            expected_after[i].time = got[i].time;
    return got == expected_after ? "new" : "other";
}

// Runs one case in the mounted /var/log: one line of the report, "alerts
// operation free-wanted free-before outcome id", where id is the
// identifier whose acknowledgement tells which file the operation
// believes it left (the raise's new one, the removed record's).
std::string run_case(const Sandbox &sandbox, const Case &c, int first_id) {
    std::string dir = sandbox.path("/var/log");
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "lost+found")
            fs::remove_all(entry.path());
    Records before = alerts(c.alerts, first_id);
    sandbox.write(kAlertFile, alert_file_text(before));
    std::string old_text = sandbox.read(kAlertFile);
    long free_before = c.free_wanted < 0 ? blocks_free(dir) : fill_until(dir, c.free_wanted);
    Records after = before;
    int id = 0;
    if (c.op == Operation::raise) {
        fireAlert(0, kRaisedCode, "eth9");
        id = sandbox.last_issued_id();
        // A warning goes ahead of every warning, behind every critical alert.
        auto first_warning =
            std::find_if(after.begin(), after.end(), [](const Stored &r) { return r.code >= 1000; });
        after.insert(first_warning, Stored{0, id, kRaisedCode, 0, "eth9", 1});
    } else {
        removeWarningOrInfoAlert(1001);
        id = before.front().id;
        after.erase(after.begin());
    }
    std::ostringstream line;
    line << c.alerts << ' ' << name_of(c.op) << ' ' << c.free_wanted << ' ' << free_before << ' '
         << outcome(sandbox.read(kAlertFile), old_text, after) << ' ' << id << '\n';
    return line.str();
}

// 0 to 8 blocks left, and as many around the size of the file that the
// operation writes (measured by a run with room to spare), where a write
// that stops short would end.
std::vector<long> free_amounts(const Sandbox &sandbox, int count, Operation op) {
    std::vector<long> amounts;
    for (long free = 0; free <= kMostFree; ++free)
        amounts.push_back(free);
    run_case(sandbox, {count, op, -1}, 1000);
    std::string dir = sandbox.path("/var/log");
    long size = block_size(dir);
    auto blocks = static_cast<long>((fs::file_size(sandbox.path(kAlertFile)) + size - 1) / size);
    for (long free = blocks - kMostFree / 2; free <= blocks + kMostFree / 2; ++free)
        if (free > kMostFree)
            amounts.push_back(free);
    return amounts;
}

// Every case on a file system of that kind, in a child; the report lines,
// or the reason the child could not set it up.
int run_all(const Sandbox &sandbox, Kind kind) {
    return run_in_child(
        [&] {
            std::string dir = sandbox.path("/var/log");
            std::string why;
            bool ready = private_mounts(kind, dir, why) &&
                         (kind == Kind::tmpfs || mount_small_ext4(sandbox.path("/ext4.img"), dir, why));
            if (!ready) {
                sandbox.write("/skip-reason", why);
                return kChildSkipped;
            }
            std::string report;
            int first_id = 100000;
            for (int count : {1, 24, 200})
                for (Operation op : {Operation::raise, Operation::removal})
                    for (long free : free_amounts(sandbox, count, op))
                        report += run_case(sandbox, {count, op, free}, first_id += 1000);
            sandbox.write("/report", report);
            return 0;
        },
        std::chrono::minutes(3));
}

class FullDisk : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override { sandbox.install_shipped_catalogs(); }
    Sandbox sandbox;
};

TEST_P(FullDisk, TheAlertFileIsNeverCut) {
    int result = run_all(sandbox, GetParam());
    if (result == kChildSkipped)
        GTEST_SKIP() << sandbox.read("/skip-reason");
    ASSERT_EQ(result, 0);
    sandbox.wait_until_commands_end();
    std::vector<int> acknowledged = sandbox.acknowledged_ids();
    std::istringstream report(sandbox.read("/report"));
    std::cout << "alerts operation free(wanted) free(made) outcome\n";
    int cases = 0;
    for (std::string line; std::getline(report, line); ++cases) {
        std::istringstream fields(line);
        int count = 0, id = 0;
        long wanted = 0, made = 0;
        std::string op, result_of;
        fields >> count >> op >> wanted >> made >> result_of >> id;
        std::cout << count << ' ' << op << ' ' << wanted << ' ' << made << ' ' << result_of << '\n';
        SCOPED_TRACE(line);
        EXPECT_EQ(made, wanted) << "the filler left another amount";
        EXPECT_TRUE(result_of == "old" || result_of == "new");
        bool was_acknowledged = std::count(acknowledged.begin(), acknowledged.end(), id) > 0;
        // A raise that left the old file withdraws its id; a removal
        // acknowledges only what the new file no longer holds.
        EXPECT_EQ(was_acknowledged, op == "raise" ? result_of == "old" : result_of == "new");
    }
    EXPECT_GE(cases, 3 * 2 * (kMostFree + 1));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDisk, ::testing::Values(Kind::tmpfs, Kind::ext4),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             return info.param == Kind::tmpfs ? std::string("tmpfs") : std::string("ext4");
                         });

} // namespace
} // namespace nasalert::test
