// Bad input, case by case: parameters, codes, alert files, catalogs and the
// debug switch. Each is answered without a crash, without losing a stored
// alert and without touching anything outside the sandbox.
#include "tests/reliability/census.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace nasalert::test {
namespace {

// GoogleTest builds a new fixture object for each test, so a stored alert or a logged command
// never carries over from one test to the next.
class BadInput : public ::testing::Test {
  protected:
    Sandbox sandbox;
    void SetUp() override { sandbox.install_shipped_catalogs(); }
};

TEST_F(BadInput, ParametersReachTheCommandsLiterallyAndAreStored) {
    struct {
        const char *name;
        std::string parameter;
        // True demands the parameter back byte for byte; false only bounds the record at 1023
        // bytes. The 1023-byte case sits exactly on that limit and must still come back whole.
        bool stored_whole;
    } cases[] = {
        {"shell metacharacters", "$(touch pwned);`touch pwned`|touch pwned&>pwned *", true},
        {"quotes", "\"'\\\"' \"", true},
        {"newline", "a\nb\r\nc", true},
        {"invalid UTF-8", "\xff\xfe\xc3(\xed\xa0\x80", false},
        {"1023 bytes", std::string(1023, 'x'), true},
        {"5000 bytes", std::string(5000, 'y'), false},
    };
    for (const auto &c : cases) {
        // Code 3 adds a record for each new value, so one root shared by the cases would break the
        // check for exactly one record from the second case on.
        Sandbox fresh;
        fireAlert(0, 3, c.parameter.c_str());
        bool parsed = false;
        Records now = records_in_alert_file(&parsed);
        ASSERT_TRUE(parsed) << c.name;
        ASSERT_EQ(now.size(), 1u) << c.name;
        // The LED script gets what the record holds.
        std::vector<Command> led = fresh.commands_named("alert_led.sh");
        ASSERT_EQ(led.size(), 1u) << c.name;
        // Compared with the record and not with the input, so the check also holds for a parameter
        // that was shortened or altered on its way into the file.
        EXPECT_EQ(led[0].args(), (std::vector<std::string>{"3", now[0].parameter})) << c.name;
        if (c.stored_whole)
            EXPECT_EQ(now[0].parameter, c.parameter) << c.name;
        else
            EXPECT_LE(now[0].parameter.size(), 1023u) << c.name;
        // A shell that expanded the parameter would run touch with a relative name, so both the
        // working directory and the root of the sandbox are looked at.
        EXPECT_FALSE(std::filesystem::exists("pwned")) << c.name;
        EXPECT_FALSE(fresh.exists("/pwned")) << c.name;
    }
}

// The limit of six applies to the command only: values 7 and 8 are missing from the script's
// arguments, yet the record keeps all eight.
TEST_F(BadInput, MoreThanSixValuesGiveSixCommandValues) {
    fireAlert(0, 209, "1,2,3,4,5,6,7,8");
    std::vector<Command> led = sandbox.commands_named("alert_led.sh");
    ASSERT_EQ(led.size(), 1u);
    EXPECT_EQ(led[0].args(), (std::vector<std::string>{"209", "1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(records_in_alert_file().at(0).parameter, "1,2,3,4,5,6,7,8");
}

// Code 2222 hands the LED script its parameter string whole: a 300 KB one
// made the command fail to start (E2BIG), silently. It gets the string as
// the record keeps it, 1023 bytes.
TEST_F(BadInput, HugeParameterOfCode2222ReachesTheLedScriptAsStored) {
    // 300 << 10 is 307200 bytes, beyond the 131072 Linux commonly allows a single argument. The
    // comma at index 5 lies within the first 1023 bytes and shows that this code's parameter is
    // not split into values.
    std::string huge(300 << 10, 'z');
    huge[5] = ',';
    fireAlert(0, 2222, huge.c_str());
    std::vector<Command> led = sandbox.commands_named("alert_led.sh");
    ASSERT_EQ(led.size(), 1u);
    EXPECT_EQ(led[0].args(), (std::vector<std::string>{"2222", huge.substr(0, 1023)}));
    EXPECT_EQ(records_in_alert_file().at(0).parameter, huge.substr(0, 1023));
}

TEST_F(BadInput, UnknownAndNegativeCodesDoNothing) {
    for (int code : {0, -1, -1003, 202, 3000, INT_MIN, INT_MAX})
        fireAlert(0, code, "1");
    EXPECT_TRUE(sandbox.commands().empty());
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml"));
}

// Identifiers and parameters run from 1 to count, so no two items are repeats of each other
// although all share code 3.
std::string items(int count) {
    std::string xml = "<?xml version=\"1.0\"?>\n<config>";
    for (int i = 1; i <= count; ++i)
        xml += "<item><customer>0</customer><alertID>" + std::to_string(i) +
               "</alertID><alertCode>3</alertCode><alertTime>1</alertTime><parameter>p" + std::to_string(i) +
               "</parameter><counts>1</counts></item>";
    return xml + "</config>\n";
}

TEST_F(BadInput, AlertFilesAreReadOrKeptAsideAndARaiseStillLands) {
    const std::string outside = sandbox.path("/outside-secret");
    sandbox.write("/outside-secret", "SECRET");
    struct {
        const char *name;
        std::string content;
        int presented; // records getAlertInfo gives
        bool parsable;
    } cases[] = {
        {"truncated", items(3).substr(0, items(3).size() / 2), 0, false},
        {"empty", "", 0, false},
        {"not XML", "this is not xml\n\x01\x02", 0, false},
        {"huge text node",
         "<config><item><alertCode>3</alertCode><parameter>" + std::string(4 << 20, 'h') +
             "</parameter></item></config>",
         1, true},
        {"thousands of items", items(3000), 3000, true},
        {"entity declarations",
         "<?xml version=\"1.0\"?><!DOCTYPE config [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">"
         "<!ENTITY x SYSTEM \"file://" +
             outside +
             "\">]><config><item><alertCode>3</alertCode><parameter>&b;&x;</parameter></item></config>",
         0, false},
    };
    for (const auto &c : cases) {
        sandbox.write("/var/log/alert.xml", c.content);
        // Clears the copy an earlier case set aside, so that the comparison at the end of the loop
        // can only see this case's content.
        sandbox.remove("/var/log/alert.xml.unreadable");
        AlertInfoList *list = getAlertInfo();
        ASSERT_NE(list, nullptr) << c.name;
        EXPECT_EQ(list->count, c.presented) << c.name;
        for (const AlertInfoNode *n = list->head; n != nullptr; n = n->next) {
            // Had the external entity been resolved, the text of the outside file would turn up in
            // a parameter.
            EXPECT_EQ(std::string(n->parameter).find("SECRET"), std::string::npos) << c.name;
            EXPECT_LE(std::string(n->parameter).size(), 1023u) << c.name;
        }
        freeAlertInfoList(list);

        // No case holds an item of code 1003, so the raise merges into nothing and adds one
        // record: 3000 items become 3001, and an unparsable file gives way to a new one with 1.
        fireAlert(0, 1003, nullptr);
        bool parsed = false;
        Records now = records_in_alert_file(&parsed);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(now.size(), std::size_t(c.presented + 1)) << c.name;
        if (!c.parsable) {
            EXPECT_EQ(sandbox.read("/var/log/alert.xml.unreadable"), c.content) << c.name;
        }
    }
}

TEST_F(BadInput, CatalogLinesTooLongOrUnendedStayWithinTheirTexts) {
    sandbox.write_catalog("en_US", "0001 = " + std::string(5000, 'L') + "\r\n0002 = fine\r\n0003 = unended");
    readAlertInfoFromFile(0);
    for (int code : {1, 2, 3}) {
        const AlertDefinition &row = alert_table[findThelertCodeInTable(code)];
        // The search is bounded by the array's size, so a missing terminator fails the test where
        // strlen would read past the row.
        ASSERT_NE(std::memchr(row.message, '\0', sizeof row.message), nullptr) << code;
    }
    // The rest of the 5000-byte line before it must not spill into this entry, and the line ending
    // is not part of the text.
    EXPECT_STREQ(alert_table[findThelertCodeInTable(2)].message, "fine");
    sandbox.write_catalog("en_US", "0004 = " + std::string(3000, 'M'));
    readAlertInfoFromFile(0);
    EXPECT_LT(std::strlen(alert_table[findThelertCodeInTable(4)].message), sizeof alert_table[0].message);
}

TEST_F(BadInput, AnUntrustedDebugSwitchIsIgnored) {
    const std::string log = sandbox.path("/var/log/via-switch.log");
    sandbox.write("/var/log/real-switch", log + "\n");
    ::symlink(sandbox.path("/var/log/real-switch").c_str(), sandbox.path("/tmp/dbg_alert").c_str());
    addAlertInfo(0, 0, "x"); // a code out of range: a debug-channel message
    EXPECT_FALSE(std::filesystem::exists(log));
    // Proves the message was produced, so the absent log means the switch was not followed and not
    // that there was nothing to write.
    EXPECT_NE(sandbox.console().find("Can not get correct code :"), std::string::npos);
    if (::geteuid() != 0)
        return; // giving the switch to another owner needs root
    // chown follows symbolic links: with the link still in place, the target would change owner
    // and not the switch itself.
    sandbox.remove("/tmp/dbg_alert");
    sandbox.write("/tmp/dbg_alert", log + "\n");
    ASSERT_EQ(::chown(sandbox.path("/tmp/dbg_alert").c_str(), 65534, 65534), 0);
    addAlertInfo(0, 0, "x");
    EXPECT_FALSE(std::filesystem::exists(log));
}

} // namespace
} // namespace nasalert::test
