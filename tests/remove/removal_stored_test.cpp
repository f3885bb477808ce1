// Removals on the stored list: by identifier, all at once and by band; the
// acknowledge command line; failing acknowledgements and exhausted memory
// for every removal.
#include "host/testing.h"
#include "tests/remove/removal_fixture.h"

#include <functional>
#include <unistd.h>

namespace nasalert::test {
namespace {

using Removal = RemovalTest;

TEST_F(Removal, ByIdentifierDropsTheRecordWithoutAcknowledging) {
    write_alerts(kMixed);
    // The identifier alone picks the record: the first argument is 99 here and 0 in the next
    // removal, and both succeed with 0.
    EXPECT_EQ(removeQORAlert(99, 12345), 0);
    EXPECT_EQ(stored(), without(kMixed, {2}));
    EXPECT_TRUE(acknowledged(0).empty());

    // Records without a definition are addressed like any other.
    EXPECT_EQ(removeQORAlert(0, 101), 0);
    // Both positions count in the original kMixed, so 2 still names the record that the first call
    // took out.
    EXPECT_EQ(stored(), without(kMixed, {0, 2}));
}

TEST_F(Removal, ByUnknownIdentifierWritesNothing) {
    write_alerts(kMixed);
    // A result of 1 means that no record was removed.
    EXPECT_EQ(removeQORAlert(0, 4242), 1);
    EXPECT_FALSE(rewritten());
    EXPECT_EQ(stored(), kMixed);

    // With no file at all the outcome is the same, and neither kind of removal may create one.
    sandbox.remove("/var/log/alert.xml");
    EXPECT_EQ(removeQORAlert(0, 7), 1);
    removeAllAlertInfo();
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml"));
    EXPECT_FALSE(rewritten());
}

TEST_F(Removal, AllAcknowledgesEveryRecordInTheBackgroundAndLeavesNoItem) {
    write_alerts({{0, 7, 3, 0, "1", 1}, {0, 12345, 1001, 0, "", 1}, {0, -5, 777, 0, "", 1}});
    removeAllAlertInfo();
    std::vector<Args> acks = acknowledged(3);
    // The acknowledgements run in the background, so their order is not fixed. Sorting as text
    // puts "-005" first, because '-' comes before the digits.
    std::sort(acks.begin(), acks.end());
    // At least four digits, zero-padded; a negative value keeps its sign.
    EXPECT_EQ(acks, (std::vector<Args>{{"-005"}, {"0007"}, {"12345"}}));
    // A parent other than this process shows that the removal handed the commands to another
    // process instead of starting them itself.
    for (const Command &c : sandbox.commands_named("ackAlert.sh"))
        EXPECT_NE(c.parent, static_cast<long>(::getpid()));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(sandbox.read("/var/log/alert.xml").find("<item"), std::string::npos);
    // An emptied list is still written as a document with its root element, not as an empty file.
    EXPECT_NE(sandbox.read("/var/log/alert.xml").find("<config"), std::string::npos);
}

TEST_F(Removal, ByBandTakesOnlyTheFirstRecordOfTheBand) {
    const Records band_file = {
        {0, 1, 5, 0, "", 1},    {0, 2, 1000, 0, "", 1}, {0, 3, 2000, 0, "", 1}, {0, 4, 1001, 0, "", 1},
        {0, 5, 1999, 0, "", 1}, {0, 6, 2001, 0, "", 1}, {0, 7, 2999, 0, "", 1},
    };
    struct Case {
        int selector;
        int removed_position; // -1: nothing, and the file is left alone
    };
    // The selector names a band, not a code: 1001, 1500 and 1999 all take position 3 (code 1001),
    // and 2001 and 3000 take position 5 (code 2001). The bounds 1000 and 2000 belong to no band,
    // so they remove nothing although records with those codes are stored.
    for (const Case &c : {Case{1001, 3}, Case{1999, 3}, Case{1500, 3}, Case{2001, 5}, Case{3000, 5},
                          Case{500, -1}, Case{1000, -1}, Case{2000, -1}, Case{-1001, -1}}) {
        SCOPED_TRACE(c.selector);
        write_alerts(band_file);
        std::string before = sandbox.read("/var/log/alert.xml");
        // Cleared in each round, so that the checks below see only this selector's commands.
        sandbox.clear_commands();
        removeWarningOrInfoAlert(c.selector);
        if (c.removed_position < 0) {
            EXPECT_EQ(sandbox.read("/var/log/alert.xml"), before);
            EXPECT_TRUE(sandbox.commands().empty());
            continue;
        }
        std::size_t at = static_cast<std::size_t>(c.removed_position);
        EXPECT_EQ(stored(), without(band_file, {at}));
        // Three zeros are enough because the identifiers here have one digit: position 3 holds
        // identifier 4, acknowledged as "0004".
        EXPECT_EQ(acknowledged(1), (std::vector<Args>{{"000" + std::to_string(band_file[at].id)}}));
    }
}

TEST_F(Removal, ByBandOverAnEmptyOrMissingFileWritesNothing) {
    write_alerts({});
    removeWarningOrInfoAlert(1001);
    sandbox.remove("/var/log/alert.xml");
    removeWarningOrInfoAlert(2001);
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml"));
    EXPECT_FALSE(rewritten());
}

TEST_F(Removal, AcknowledgementThatCannotStartIsReportedAndTheRecordStillGoes) {
    sandbox.remove("/usr/local/sbin/ackAlert.sh");
    write_alerts({{0, 7, 3, 0, "1", 1}, {0, 31, 1001, 0, "", 1}});
    removeWarningOrInfoAlert(1001);
    // The host layer names the program and the reason; the removal the alert.
    const std::string missing = "Can not start /usr/local/sbin/ackAlert.sh (No such file or directory) \n";
    EXPECT_EQ(sandbox.console(), missing + "Can not update alert info to QOR [31] \n");
    EXPECT_EQ(stored(), (Records{{0, 7, 3, 0, "1", 1}}));
    // Positions count from 1, and the record with identifier 7 is the only one left. The console
    // text adds up, so the next check repeats the first two messages.
    removeSingleAlertInfo(0, 1);
    EXPECT_EQ(sandbox.console(), missing + "Can not update alert info to QOR [31] \n" + missing +
                                     "Can not update alert info to QOR [7] \n");
    EXPECT_TRUE(stored().empty());
}

TEST_F(Removal, WithoutMemoryNothingIsAcknowledgedOrWritten) {
    struct Case {
        const char *name;
        std::function<void()> remove;
        const char *out, *console;
    };
    // The expected texts differ by removal: by position reports on both standard output and the
    // console, by code only on standard output.
    const Case cases[] = {
        {"by id", [] { EXPECT_EQ(removeQORAlert(0, 7), 1); }, "", "Can not init Alert XML List \n"},
        {"all", [] { removeAllAlertInfo(); }, "", "Can not init Alert XML List \n"},
        {"band", [] { removeWarningOrInfoAlert(1001); }, "", "Can not init Alert XML List \n"},
        {"position", [] { removeSingleAlertInfo(0, 1); }, "Could not init alert info list \n",
         "Can not init Alert XML List \n"},
        {"code", [] { removeAlertsByAlertCode(0, 3, 0, nullptr); }, "Could not init alert info list \n", ""},
    };
    // Stored once, before allocations fail; no case may change it, so every round compares with
    // the same text.
    write_alerts(kMixed);
    std::string before = sandbox.read("/var/log/alert.xml");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/dev/console", "");
        nasalert::testing::fail_allocations_after(0);
        std::string out = stdout_of([&] { c.remove(); });
        // Failing is switched off before the checks, so that they run with memory again.
        nasalert::testing::fail_allocations_after(-1);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(sandbox.console(), c.console);
        EXPECT_EQ(sandbox.read("/var/log/alert.xml"), before);
    }
    // Commands are not cleared between the rounds, so this covers all five removals.
    EXPECT_TRUE(acknowledged(0).empty());
    EXPECT_FALSE(rewritten());
}

} // namespace
} // namespace nasalert::test
