// Files of the host layer that another user could plant or race: the
// temporary file of a replacement.
#include "host/host.h"
#include "host/testing.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nasalert::test {
namespace {

namespace fs = std::filesystem;

class HostFiles : public ::testing::Test {
  protected:
    std::set<std::string> temporaries() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(sandbox.path("/var/log")))
            if (entry.path().filename() != "alert.xml")
                names.insert(entry.path().filename().string());
        return names;
    }
    Sandbox sandbox;
};

// Threads of one process writing at once each get a temporary of their own;
// none takes over another's half-written file.
TEST_F(HostFiles, EveryReplacementHasATemporaryOfItsOwn) {
    const std::string target = sandbox.path("/var/log/alert.xml");
    std::vector<std::unique_ptr<host::ReplacementFile>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<host::ReplacementFile>(target));
        ASSERT_TRUE(open.back()->ok());
        std::string text = "writer " + std::to_string(i);
        ASSERT_TRUE(open.back()->write(text.data(), text.size()).ok());
    }
    std::set<std::string> names = temporaries();
    EXPECT_EQ(names.size(), 4u);
    const std::string prefix = "alert.xml." + std::to_string(::getpid()) + ".";
    for (const std::string &name : names)
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name << ": the writer's id stays in the name for the sweep";
    std::vector<std::thread> commits;
    for (auto &file : open)
        commits.emplace_back([&file] { EXPECT_TRUE(file->commit().ok()); });
    for (std::thread &t : commits)
        t.join();
    EXPECT_EQ(sandbox.read("/var/log/alert.xml").rfind("writer ", 0), 0u);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(HostFiles, SweepRemovesTheTemporariesOfWritersThatAreGone) {
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = "alert.xml." + std::to_string(gone) + ".a1B2c3.tmp";
    const std::string alive = "alert.xml." + std::to_string(::getppid()) + ".a1B2c3.tmp";
    const std::string other = "alert.xml." + std::to_string(gone) + ".abc.tmp";
    for (const std::string &name : {dead, alive, other})
        sandbox.write("/var/log/" + name, "stale");
    host::ReplacementFile file(sandbox.path("/var/log/alert.xml"));
    ASSERT_TRUE(file.commit().ok());
    EXPECT_EQ(temporaries(), (std::set<std::string>{alive, other}));
}

// A new alert file is 0644, as it has always been; a caller's umask does
// not make it unreadable to the appliance's other readers, nor writable by
// them.
TEST_F(HostFiles, NewFileIsMode0644WhateverTheUmask) {
    for (mode_t mask : {0000, 0022, 0077, 0777}) {
        sandbox.remove("/var/log/alert.xml");
        mode_t before = ::umask(mask);
        {
            host::ReplacementFile file(sandbox.path("/var/log/alert.xml"));
            ASSERT_TRUE(file.ok());
            ASSERT_TRUE(file.commit().ok());
        }
        ::umask(before);
        struct stat st;
        ASSERT_EQ(::stat(sandbox.path("/var/log/alert.xml").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << std::oct << mask;
    }
}

// A file that its owner made private stays so when it is rewritten.
TEST_F(HostFiles, RewriteKeepsTheModeOfTheFileItReplaces) {
    for (mode_t mode : {0600, 0640, 0644, 0444}) {
        sandbox.write("/var/log/alert.xml", "old");
        ASSERT_EQ(::chmod(sandbox.path("/var/log/alert.xml").c_str(), mode), 0);
        {
            host::ReplacementFile file(sandbox.path("/var/log/alert.xml"));
            ASSERT_TRUE(file.write("new", 3).ok());
            ASSERT_TRUE(file.commit().ok());
        }
        struct stat st;
        ASSERT_EQ(::stat(sandbox.path("/var/log/alert.xml").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
}

// ---- Replacing on a file system that fails ----

using nasalert::testing::FileFault;

struct Replaced {
    host::FileStatus status;
    std::vector<std::string> calls;
};

// One replacement with the `nth` file call failing (0: none).
Replaced replace_failing(const std::string &target, const std::string &content, int nth, FileFault fault) {
    nasalert::testing::fail_file_call(nth, fault);
    Replaced replaced;
    {
        host::ReplacementFile file(target);
        file.write(content.data(), content.size());
        replaced.status = file.commit();
    }
    replaced.calls = nasalert::testing::file_calls_made();
    nasalert::testing::stop_file_faults();
    return replaced;
}

// Whatever call fails, and however, the name holds the old content or the
// new one whole, the result says which, and no temporary is left. An
// interrupted call is made again, a short write goes on, and a rename that
// took effect but reported an error counts as done.
TEST_F(HostFiles, EveryFailedCallLeavesTheOldFileOrTheNewOne) {
    const std::string target = sandbox.path("/var/log/alert.xml");
    const std::string old_text = "old", new_text(20000, 'n');
    std::size_t count = replace_failing(target, new_text, 0, FileFault::none).calls.size();
    ASSERT_GT(count, 5u);
    const FileFault faults[] = {
        FileFault::eio,   FileFault::enospc, FileFault::edquot,         FileFault::efbig,
        FileFault::erofs, FileFault::eintr,  FileFault::short_transfer, FileFault::done_but_eio};
    for (int nth = 1; nth <= static_cast<int>(count); ++nth)
        for (FileFault fault : faults) {
            sandbox.write("/var/log/alert.xml", old_text);
            Replaced replaced = replace_failing(target, new_text, nth, fault);
            std::string call = replaced.calls.at(nth - 1);
            SCOPED_TRACE(call + " (call " + std::to_string(nth) + "), fault " +
                         std::to_string(static_cast<int>(fault)));
            std::string now = sandbox.read("/var/log/alert.xml");
            EXPECT_TRUE(now == old_text || now == new_text) << now.size() << " bytes";
            EXPECT_EQ(replaced.status.ok(), now == new_text) << replaced.status.step;
            if (fault == FileFault::eintr || fault == FileFault::short_transfer ||
                (fault == FileFault::done_but_eio && call == "rename")) {
                EXPECT_TRUE(replaced.status.ok()) << replaced.status.step << ": " << replaced.status.error;
            }
            EXPECT_TRUE(temporaries().empty()) << *temporaries().begin();
        }
}

// A temporary file that cannot be removed is reported, and the next
// replacement removes it.
TEST_F(HostFiles, TemporaryThatCannotBeRemovedGoesWithTheNextReplacement) {
    const std::string target = sandbox.path("/var/log/alert.xml");
    sandbox.write("/var/log/alert.xml", "old");
    std::vector<std::string> calls = replace_failing(target, "new", 0, FileFault::none).calls;
    auto write = std::find(calls.begin(), calls.end(), "write");
    ASSERT_NE(write, calls.end());
    sandbox.write("/var/log/alert.xml", "old");
    nasalert::testing::fail_file_calls_from(static_cast<int>(write - calls.begin()) + 1, FileFault::eio);
    {
        host::ReplacementFile file(target);
        file.write("new", 3);
        EXPECT_FALSE(file.commit().ok());
    }
    nasalert::testing::stop_file_faults();
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_NE(sandbox.console().find("Can not remove temporary file " + sandbox.path("/var/log/") +
                                     *temporaries().begin() + " (Input/output error)"),
              std::string::npos)
        << sandbox.console();
    EXPECT_TRUE(replace_failing(target, "new", 0, FileFault::none).status.ok());
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(sandbox.read("/var/log/alert.xml"), "new");
}

} // namespace
} // namespace nasalert::test
