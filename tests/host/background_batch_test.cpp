// Background commands started together (the removal of every alert): each
// is started as on its own, in order, and each that could not be started
// is told apart.
#include "host/host.h"
#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nasalert;
using nasalert::test::Sandbox;

namespace {

class BackgroundBatch : public ::testing::Test {
  protected:
    Sandbox sandbox;
};

TEST_F(BackgroundBatch, EachCommandIsStartedInOrderAndNoneIsOurChild) {
    // A program that exists but cannot be executed, and one that is nowhere.
    sandbox.write("/bin/not_a_program", "neither a script nor an executable\n");
    ::chmod(sandbox.path("/bin/not_a_program").c_str(), 0755);
    std::vector<host::Argv> commands;
    for (int i = 0; i < 1500; ++i)
        commands.push_back({host::kAcknowledge, std::to_string(i)});
    commands[3] = {"no-such-program-anywhere"};
    commands[1200] = {"not_a_program"};
    std::vector<bool> started = host::run_background_all(commands);
    ASSERT_EQ(started.size(), commands.size());
    for (std::size_t i = 0; i < started.size(); ++i)
        EXPECT_EQ(started[i], i != 3 && i != 1200) << "command " << i;
    std::vector<test::Command> runs = sandbox.wait_for("ackAlert.sh", 1498);
    ASSERT_EQ(runs.size(), 1498u);
    for (const test::Command &run : runs)
        EXPECT_NE(run.parent, ::getpid());
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "nothing left for the caller to reap";
    EXPECT_TRUE(host::run_background_all({}).empty());
}

TEST_F(BackgroundBatch, RemovingEveryAlertReportsEachAcknowledgementNotStarted) {
    sandbox.write("/var/log/alert.xml", "<?xml version=\"1.0\"?>\n<config>"
                                        "<item><alertID>7</alertID><alertCode>3</alertCode></item>"
                                        "<item><alertID>31</alertID><alertCode>1001</alertCode></item>"
                                        "</config>\n");
    sandbox.remove("/usr/local/sbin/ackAlert.sh");
    removeAllAlertInfo();
    const std::string missing = "Can not start /usr/local/sbin/ackAlert.sh (No such file or directory) \n";
    EXPECT_EQ(sandbox.console(),
              missing + missing +
                  "Can not update alert info to QOR [7] \nCan not update alert info to QOR [31] \n");
    EXPECT_EQ(sandbox.read("/var/log/alert.xml").find("<item>"), std::string::npos) << "the records still go";
}

// A signal meant for the caller's process group (a Ctrl-C at its terminal)
// does not reach a background command, which leads a group of its own.
TEST_F(BackgroundBatch, BackgroundCommandLeadsAProcessGroupOfItsOwn) {
    std::string out = sandbox.path("/group");
    ASSERT_TRUE(host::run_background(
        {"sh", "-c",
         "set -- $(cat /proc/$$/stat); echo \"$1 $5\" > " + out + ".part && mv " + out + ".part " + out}));
    for (int i = 0; i < 2000 && !sandbox.exists("/group"); ++i)
        ::usleep(5000);
    long pid = 0, group = 0;
    std::istringstream(sandbox.read("/group")) >> pid >> group;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

} // namespace
