// Raisers and removers killed with SIGKILL at random moments, round after
// round: the alert file is always readable, no writer ever found it
// unparsable, and every alert whose raise had returned before the kill is
// still in the file unless a removal of it was started.
//
// NASALERT_CRASH_ROUNDS sets the number of rounds (CTest runs a short and
// a long variant).
#include "tests/reliability/census.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

namespace nasalert::test {
namespace {

// A code with one parameter that merges only a repeat of the same value:
// with a value of its own every raise adds a record.
constexpr int kCode = 3;

void raise_forever(const Sandbox &sandbox, int round) {
    for (int k = 0;; ++k) {
        std::string value = "r" + std::to_string(round) + "-" + std::to_string(k);
        fireAlert(0, kCode, value.c_str());
        append_line(sandbox.path("/returned"), value);
    }
}

// Announces each removal before it starts, so that a removal cut short
// by the kill is still known to have been under way.
void remove_forever(const Sandbox &sandbox, int round) {
    std::minstd_rand rng(round + 1);
    while (true) {
        Records now = records_in_alert_file();
        if (now.empty())
            continue;
        const Stored &pick = now[rng() % now.size()];
        append_line(sandbox.path("/removing"), pick.parameter);
        if (rng() % 2)
            removeQORAlert(0, pick.id);
        else
            removeAlertsByAlertCode(0, pick.code, 1, pick.parameter.c_str());
    }
}

void kill_after(pid_t pid, std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(Crash, KilledRaisersAndRemoversKeepEveryReturnedAlert) {
    Sandbox sandbox;
    sandbox.install_shipped_catalogs();
    const int rounds = scale("NASALERT_CRASH_ROUNDS", 25);
    std::minstd_rand rng(7);
    for (int round = 0; round < rounds; ++round) {
        pid_t raiser = in_child([&] { raise_forever(sandbox, round); });
        pid_t remover = round % 2 ? in_child([&] { remove_forever(sandbox, round); }) : -1;
        std::chrono::microseconds raiser_life(2000 + rng() % 60000), remover_life(rng() % 40000);
        if (remover > 0) {
            std::thread other([&] { kill_after(remover, remover_life); });
            kill_after(raiser, raiser_life);
            other.join();
        } else {
            kill_after(raiser, raiser_life);
        }

        bool parsed = false;
        Records now = records_in_alert_file(&parsed);
        ASSERT_TRUE(parsed || !sandbox.exists("/var/log/alert.xml")) << "round " << round;
        ASSERT_FALSE(sandbox.exists("/var/log/alert.xml.unreadable")) << "round " << round;
        std::set<std::string> present, removing;
        for (const Stored &a : now)
            present.insert(a.parameter);
        for (const std::string &p : lines_of(sandbox, "/removing"))
            removing.insert(p);
        for (const std::string &p : lines_of(sandbox, "/returned"))
            ASSERT_TRUE(present.count(p) || removing.count(p)) << "alert " << p << " lost in round " << round;
    }
}

} // namespace
} // namespace nasalert::test
