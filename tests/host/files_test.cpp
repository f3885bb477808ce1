// Files of the host layer that another user could plant or race: the
// temporary file of a replacement.
#include "host/host.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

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

// The alert file has always been 0644; a caller's umask does not make it
// unreadable to the appliance's other readers, nor writable by them.
TEST_F(HostFiles, ReplacedFileIsMode0644WhateverTheUmask) {
    for (mode_t mask : {0000, 0022, 0077, 0777}) {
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

} // namespace
} // namespace nasalert::test
