// A host command that hangs cannot stall raising: the raise ends by the
// deadline with its alert recorded, and the next raiser gets through.
#include "tests/raise/raise_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace nasalert::test {
namespace {

using Clock = std::chrono::steady_clock;

// The deadline leaves the commands that do not hang time to start and end
// on a loaded, sanitized or emulated run; a hung command sleeps thirty
// times as long, and every raise must end far sooner than that.
constexpr int kDeadlineMs = 2000;
constexpr int kHangMs = 60000;
constexpr double kFarSooner = 30;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Liveness : public RaiseTest {
  protected:
    void SetUp() override {
        RaiseTest::SetUp();
        ::setenv("NASALERT_COMMAND_DEADLINE_MS", std::to_string(kDeadlineMs).c_str(), 1);
    }
};

struct HungCommand {
    const char *name;
    const char *command; // as the stand-in knows it
    const char *setting; // hang after (SLEEP) or before (HANG) its work
    int expected_id;     // of the stored alert
};

class HungCommandTable : public Liveness, public ::testing::WithParamInterface<HungCommand> {};

TEST_P(HungCommandTable, RaiseEndsByTheDeadlineWithItsAlertRecorded) {
    const HungCommand &hung = GetParam();
    Sandbox::set_standin(hung.setting, std::string(hung.command) + "=" + std::to_string(kHangMs));
    Clock::time_point start = Clock::now();
    fireAlert(0, 3, "2");
    EXPECT_LT(seconds_since(start), kFarSooner);
    Records records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, hung.expected_id);
    EXPECT_EQ(records[0].parameter, "2");
    EXPECT_NE(sandbox.console().find("Stopped "), std::string::npos);
    EXPECT_NE(sandbox.console().find(hung.command), std::string::npos) << sandbox.console();
    EXPECT_EQ(sandbox.runs_of("alert_led.sh").size(), 1u) << "every later step still ran";
    EXPECT_EQ(sandbox.runs_of("logger").size(), 1u);

    // The lock was let go: the next raise goes through (and is stopped
    // the same way).
    fireAlert(0, 3, "4");
    EXPECT_EQ(stored().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HungCommandTable,
    ::testing::Values(
        HungCommand{"registration_after_its_id", "veltAlert.sh", "NASALERT_STANDIN_SLEEP_MS", 1},
        HungCommand{"registration_before_its_id", "veltAlert.sh", "NASALERT_STANDIN_HANG_MS", 0},
        HungCommand{"led_script", "alert_led.sh", "NASALERT_STANDIN_SLEEP_MS", 1},
        HungCommand{"analytics_counter", "ganalytics", "NASALERT_STANDIN_SLEEP_MS", 1},
        HungCommand{"logger", "logger", "NASALERT_STANDIN_SLEEP_MS", 1},
        HungCommand{"sync", "sync", "NASALERT_STANDIN_SLEEP_MS", 1},
        HungCommand{"flash_mirror", "access_mtd", "NASALERT_STANDIN_HANG_MS", 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Liveness, SecondRaiserIsNotHeldBeyondTheFirstOnesDeadline) {
    pid_t first = ::fork();
    if (first == 0) {
        // Hangs in its LED script while holding the lock.
        Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "alert_led.sh=" + std::to_string(kHangMs));
        fireAlert(0, 1003, nullptr);
        ::_exit(0);
    }
    // The first raiser holds the lock once its LED script has started.
    ASSERT_FALSE(sandbox.wait_for("alert_led.sh", 1).empty());
    Clock::time_point start = Clock::now();
    fireAlert(0, 3, "1");
    EXPECT_LT(seconds_since(start), kFarSooner);
    int status = 0;
    ::waitpid(first, &status, 0);
    Records records = stored();
    ASSERT_EQ(records.size(), 2u) << "both alerts are recorded";
}

} // namespace
} // namespace nasalert::test
