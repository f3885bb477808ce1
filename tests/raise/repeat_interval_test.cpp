// The repeat interval: a repeat that merges into a stored alert notified
// less than the interval ago is counted into the record and announced
// nowhere; every other raise is announced as ever.
#include "tests/raise/raise_fixture.h"

#include <ctime>
#include <optional>

namespace nasalert::test {
namespace {

constexpr char kIntervalKey[] = "/system_mgr/mail/alert_repeat_interval";

class RepeatInterval : public RaiseTest {
  protected:
    // Lays an alert file holding one record whose last notified occurrence
    // was `age` seconds ago (negative: ahead of the clock).
    Stored store_record(int code, const char *parameter, long age) {
        Stored record{7, 5, code, static_cast<int32_t>(std::time(nullptr) - age), parameter, 4};
        sandbox.write("/var/log/alert.xml", alert_file_text({record}));
        return record;
    }

    // The programs run, once every command started has ended.
    std::vector<std::string> programs_run() const {
        sandbox.wait_until_commands_end();
        std::vector<std::string> names;
        for (const Command &c : sandbox.commands())
            names.push_back(c.name());
        return names;
    }
};

struct QuietCase {
    const char *what;
    int code;
    const char *stored, *repeat;
};

class QuietRepeat : public RepeatInterval, public ::testing::WithParamInterface<QuietCase> {};

// Whatever the code's merge rule, the record keeps its customer, identifier,
// time and parameter; only its count grows, and only the sync runs.
TEST_P(QuietRepeat, OnlyAddsToTheCountAndSyncs) {
    const QuietCase &c = GetParam();
    sandbox.set_config(kIntervalKey, 60);
    Stored before = store_record(c.code, c.stored, 10);
    fireAlert(9, c.code, c.repeat);
    Stored after = before;
    after.counts = 5;
    EXPECT_EQ(stored(), Records{after});
    EXPECT_EQ(programs_run(), std::vector<std::string>{"sync"});
    EXPECT_TRUE(sandbox.events().empty());
    EXPECT_EQ(sandbox.last_issued_id(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, QuietRepeat,
                         ::testing::Values(QuietCase{"same_parameter", 3, "1", "1"},
                                           QuietCase{"parameterless_code", 1003, "", "x"},
                                           QuietCase{"code_that_takes_the_latest", 209, "1,80", "1,90"},
                                           QuietCase{"no_parameter", 1, "", nullptr}),
                         [](const auto &info) { return std::string(info.param.what); });

// Once the interval has passed, the repeat is announced as ever and the
// record shows every occurrence counted meanwhile; the next repeat is
// quiet again, counted from the new time.
TEST_F(RepeatInterval, FirstRepeatAfterTheIntervalIsNotifiedWithTheWholeCount) {
    sandbox.set_config(kIntervalKey, 60);
    store_record(3, "1", 60);
    const auto raised_at = static_cast<int32_t>(std::time(nullptr));
    fireAlert(9, 3, "1");
    Records records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].counts, 5u);
    EXPECT_EQ(records[0].id, sandbox.last_issued_id());
    EXPECT_GE(records[0].time, raised_at);
    std::vector<std::string> run = programs_run();
    for (const char *program : {"veltAlert.sh", "sendEmailAlerts.sh", "ackAlert.sh", "sync", "access_mtd",
                                "alert_led.sh", "send_sms", "ganalytics", "logger", "snmp_tool"})
        EXPECT_EQ(std::count(run.begin(), run.end(), program), 1) << program;
    EXPECT_EQ(sandbox.acknowledged_ids(), std::vector<int>{5});
    EXPECT_FALSE(sandbox.events().empty());

    sandbox.clear_commands();
    fireAlert(9, 3, "1");
    Stored quiet = records[0];
    quiet.counts = 6;
    EXPECT_EQ(stored(), Records{quiet});
    EXPECT_EQ(programs_run(), std::vector<std::string>{"sync"});
}

struct LoudCase {
    const char *what;
    std::optional<int> interval; // none: the key is missing
    long age;                    // of the stored record, in seconds
    const char *repeat;
    std::size_t records_after;
};

class LoudRepeat : public RepeatInterval, public ::testing::WithParamInterface<LoudCase> {};

// An interval that is missing, 0 or negative, a record time ahead of the
// clock, and a raise that merges into no record: each is today's raise.
TEST_P(LoudRepeat, IsRegisteredAndAnnounced) {
    const LoudCase &c = GetParam();
    if (c.interval)
        sandbox.set_config(kIntervalKey, *c.interval);
    store_record(3, "1", c.age);
    fireAlert(9, 3, c.repeat);
    EXPECT_EQ(stored().size(), c.records_after);
    std::vector<std::string> run = programs_run();
    for (const char *program : {"veltAlert.sh", "access_mtd", "alert_led.sh", "ganalytics", "logger"})
        EXPECT_EQ(std::count(run.begin(), run.end(), program), 1) << program;
    EXPECT_FALSE(sandbox.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, LoudRepeat,
                         ::testing::Values(LoudCase{"missing", std::nullopt, 10, "1", 1},
                                           LoudCase{"zero", 0, 10, "1", 1},
                                           LoudCase{"negative", -60, 10, "1", 1},
                                           LoudCase{"clock_set_back", 60, -3600, "1", 1},
                                           LoudCase{"no_record_to_merge_into", 60, 10, "2", 2}),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
} // namespace nasalert::test
