// The alert info view: presented records in the configured language, the
// repeat-count suffix, the time text, records without a definition left
// out, exhausted memory, and a presented list written to the alert file.
#include "host/testing.h"
#include "nasalert.h"
#include "tests/support/alert_records.h"
#include "tests/support/lists.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using nasalert::test::InfoList;
using nasalert::test::Sandbox;
using nasalert::test::stdout_of;

using InfoNode = std::unique_ptr<AlertInfoNode, decltype(&std::free)>;

using nasalert::test::alert_file_text;
using nasalert::test::Records;
using nasalert::test::records_in_alert_file;

// The tests plant catalogs and alert files in a Sandbox, call the library, and compare the
// presented nodes, the standard output and the console text with fixed values. Most go through
// getAlertInfo, which loads the tables for the configured language; a few hand one stored record
// straight to findMappingAlertInfo. The alert tables, the TZ variable and the allocation limit
// belong to the process, so a test that changes them has to set them again before it relies on
// them.
const char kEnglishAlerts[] = "0001 = System too hot %1!\r\n"
                              "0001D = Check the vents near %1\r\n"
                              "0003 = Drive in bay %1 failed\r\n"
                              "0003D = Replace drive %1 (%2)\r\n"
                              "0005 = Fault %1\r\n"
                              "1001 = Volume %1 degraded\r\n";
// There are no descriptions here and no entry for code 5, so the French case below compares
// messages of codes 1 and 3 only.
const char kFrenchAlerts[] = "0001 = Trop chaud %1!\r\n"
                             "0003 = Disque %1 en panne\r\n";

// Gives -1 for a code without a row. The result is used below as an index into alert_table without
// a check, so pass a code that has a row.
int row_of(int code) {
    return findThelertCodeInTable(code);
}

class InfoViewTest : public ::testing::Test {
  protected:
    // Both languages are written up front, so a test switches language through the configuration
    // alone. TZ is set again for each test because the time test leaves another zone behind.
    void SetUp() override {
        sandbox.write_catalog("en_US", kEnglishAlerts, "SYS_COUNTS = ( %1 counts )\r\n");
        sandbox.write_catalog("fr_FR", kFrenchAlerts, "SYS_COUNTS = ( %1 fois )\r\n");
        ::setenv("TZ", "UTC", 1);
    }

    static AlertXMLNode stored(int code, const char *parameter, unsigned counts = 1, int time = 0) {
        AlertXMLNode node;
        std::memset(&node, 0, sizeof node);
        node.alertCode = code;
        node.alertTime = time;
        node.counts = counts;
        // One byte less than the array is copied, so the zero left there by memset ends the text
        // even when the parameter is too long.
        std::strncpy(node.parameter, parameter, sizeof node.parameter - 1);
        return node;
    }

    Sandbox sandbox;
};

TEST_F(InfoViewTest, PresentsDefinedRecordsInFileOrderNumberedFromOne) {
    // The values run customer, identifier, code, time, parameter, counts: the first record has
    // identifier 11 and code 3. The record with code 777 sits second, so leaving it out must not
    // leave a gap in the numbering.
    sandbox.write("/var/log/alert.xml", alert_file_text({{7, 11, 3, 100, "2,x", 1},
                                                         {7, 12, 777, 200, "left out", 1},
                                                         {8, 13, 1, 300, "", 3},
                                                         {9, 14, 5, 400, "", 3},
                                                         {9, 15, 1001, 500, "4", 2}}));
    // The count of 4 below rests on this: with a row for 777, five records would be presented.
    ASSERT_EQ(row_of(777), -1);
    InfoList list(getAlertInfo());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 4);

    struct Expected {
        int seq, code, id, customer, priority, time;
        unsigned counts;
        const char *message, *description, *parameter;
    };
    // The parameter "2,x" is split at the comma for the texts, giving 2 for %1 and x for %2, while
    // the node keeps it whole. An empty parameter removes %1 from a message but leaves the text
    // around it, as in "Fault " with its trailing space.
    const Expected expected[] = {
        {1, 3, 11, 7, 0, 100, 1, "Drive in bay 2 failed", "Replace drive 2 (x)", "2,x"},
        // Code 1 asks for the suffix; its description takes no parameters and keeps %1.
        {2, 1, 13, 8, 0, 300, 3, "System too hot ! ( 3 counts )", "Check the vents near %1", ""},
        // Code 5 does not ask for the suffix.
        {3, 5, 14, 9, 0, 400, 3, "Fault ", "", ""},
        {4, 1001, 15, 9, 1, 500, 2, "Volume 4 degraded", "", "4"},
    };
    const AlertInfoNode *node = list->head;
    for (const Expected &e : expected) {
        // Stops the test before a list shorter than its count is followed through a null link.
        ASSERT_NE(node, nullptr);
        SCOPED_TRACE(e.code);
        EXPECT_EQ(node->alertSeqNum, e.seq);
        EXPECT_EQ(node->alertCode, e.code);
        EXPECT_EQ(node->alertID, e.id);
        EXPECT_EQ(node->customer, e.customer);
        EXPECT_EQ(node->priority, e.priority);
        EXPECT_EQ(node->alertTime, e.time);
        EXPECT_EQ(node->counts, e.counts);
        EXPECT_STREQ(node->alertMSG, e.message);
        EXPECT_STREQ(node->alertDesc, e.description);
        EXPECT_STREQ(node->parameter, e.parameter);
        node = node->next;
    }
    // Four nodes have been passed by now, so a null link here shows that the chain agrees with the
    // count.
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(list->tail->alertCode, 1001);
}

TEST_F(InfoViewTest, TextsAndSuffixFollowTheConfiguredLanguage) {
    // The first record repeats 12 times and gets the suffix; the second occurs once and shows the
    // plain message.
    sandbox.write("/var/log/alert.xml", alert_file_text({{0, 1, 1, 0, "", 12}, {0, 2, 3, 0, "5", 1}}));
    struct Case {
        int language;
        const char *repeated, *plain;
    };
    for (const Case &c : {Case{0, "System too hot ! ( 12 counts )", "Drive in bay 5 failed"},
                          Case{1, "Trop chaud ! ( 12 fois )", "Disque 5 en panne"}}) {
        SCOPED_TRACE(c.language);
        // Has to come before getAlertInfo, which picks the catalogs by this setting: 0 reads en_US
        // and 1 reads fr_FR.
        sandbox.set_config("/language", c.language);
        InfoList list(getAlertInfo());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 2);
        EXPECT_STREQ(list->head->alertMSG, c.repeated);
        EXPECT_STREQ(list->tail->alertMSG, c.plain);
        // The tables keep the configured language after the call.
        EXPECT_STREQ(alert_table[row_of(1)].message,
                     c.language == 0 ? "System too hot %1!" : "Trop chaud %1!");
    }
}

TEST_F(InfoViewTest, MissingOrEmptyFileGivesAnEmptyListAndLoadsTheCatalogs) {
    // Empty means a well-formed file whose config element has no items, not a file of zero bytes.
    for (bool missing : {true, false}) {
        if (missing)
            sandbox.remove("/var/log/alert.xml");
        else
            sandbox.write("/var/log/alert.xml", alert_file_text({}));
        // Blanked so that the text found after the call can only come from a fresh load, not from
        // an earlier one.
        alert_table[row_of(3)].message[0] = '\0';
        // Declared outside the lambda so that the list outlives the capture and can be checked
        // afterwards.
        InfoList list;
        std::string out = stdout_of([&] { list.reset(getAlertInfo()); });
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(isAlertInfoEmpty(list.get()), 1);
        EXPECT_EQ(list->head, nullptr);
        EXPECT_STREQ(alert_table[row_of(3)].message, "Drive in bay %1 failed");
        if (missing) {
            EXPECT_EQ(out, "read /var/log/alert.xml not exist \n");
        }
    }
}

TEST_F(InfoViewTest, TimeTextIsLocalTimeForEveryThirtyTwoBitValue) {
    struct Case {
        const char *zone;
        int time;
        const char *text;
    };
    // Midnight and noon (43200 = 12 * 3600) both show hour 12 and differ in AM and PM. The two
    // limits and -1 cover times after and before 1970. A POSIX zone counts westward, so XYZ-2 lies
    // two hours east of UTC and time 0 reads 02:00.
    const Case cases[] = {
        {"UTC", 0, "Thu, Jan 01, 1970 12:00:00 AM"},       {"UTC", 43200, "Thu, Jan 01, 1970 12:00:00 PM"},
        {"UTC", -1, "Wed, Dec 31, 1969 11:59:59 PM"},      {"UTC", INT_MAX, "Tue, Jan 19, 2038 03:14:07 AM"},
        {"UTC", INT_MIN, "Fri, Dec 13, 1901 08:45:52 PM"}, {"XYZ-2", 0, "Thu, Jan 01, 1970 02:00:00 AM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        ::setenv("TZ", c.zone, 1);
        AlertXMLNode source = stored(3, "1", 1, c.time);
        // The returned node belongs to the caller and is released with free, not through a list.
        InfoNode node(findMappingAlertInfo(&source), &std::free);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->alertTime, c.time);
        EXPECT_STREQ(node->alertTimeText, c.text);
    }
}

TEST_F(InfoViewTest, UndefinedCodeGivesNoRecordAndNoMessage) {
    AlertXMLNode source = stored(777, "");
    // The call sits inside the lambda so that whatever it prints is captured.
    std::string out = stdout_of([&] { EXPECT_EQ(findMappingAlertInfo(&source), nullptr); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(sandbox.console(), "");
}

TEST_F(InfoViewTest, LongRepeatCountTextIsCutWithoutSplittingACharacter) {
    // 126 letters and a two-byte character: 128 bytes once filled.
    std::string suffix = std::string(125, 'x') + "%1\xc3\xa9";
    sandbox.write_catalog("en_US", kEnglishAlerts, "SYS_COUNTS = " + suffix + "\r\n");
    // findMappingAlertInfo is called directly here, so the changed suffix has to be loaded by
    // hand, together with the alert texts.
    readSystemMsgFromFile(0);
    readAlertInfoFromFile(0);
    AlertXMLNode source = stored(1, "", 7);
    InfoNode node(findMappingAlertInfo(&source), &std::free);
    ASSERT_NE(node, nullptr);
    // The filled suffix is 125 + 1 + 2 = 128 bytes and 126 remain. Dropping just the last byte
    // would leave \xc3 alone, which is not valid UTF-8.
    EXPECT_EQ(std::string(node->alertMSG), "System too hot ! " + std::string(125, 'x') + "7");
}

TEST_F(InfoViewTest, ExhaustedMemory) {
    sandbox.write("/var/log/alert.xml", alert_file_text({{0, 1, 3, 0, "1", 1}}));
    struct Case {
        int successful;
        const char *out, *console;
    };
    // With no allocation granted the list itself fails and the message goes to standard output.
    // With one granted the list exists, the next allocation fails, and the message goes to the
    // console.
    for (const Case &c :
         {Case{0, "Could not init alert info list \n", ""}, Case{1, "", "Can not init Alert XML List \n"}}) {
        SCOPED_TRACE(c.successful);
        // Emptied for each case, so the console text checked below comes from this call alone.
        sandbox.write("/dev/console", "");
        nasalert::testing::fail_allocations_after(c.successful);
        AlertInfoList *list = nullptr;
        std::string out = stdout_of([&] { list = getAlertInfo(); });
        // Lifts the limit before the results are checked and before the next case starts its own
        // count.
        nasalert::testing::fail_allocations_after(-1);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(sandbox.console(), c.console);
    }

    AlertXMLNode source = stored(3, "1");
    // Without getAlertInfo around it, the first allocation is the node itself, which has a message
    // of its own.
    nasalert::testing::fail_allocations_after(0);
    AlertInfoNode *node = nullptr;
    std::string out = stdout_of([&] { node = findMappingAlertInfo(&source); });
    nasalert::testing::fail_allocations_after(-1);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(out, "Could not get alert node \n");
}

TEST_F(InfoViewTest, WritingAPresentedListStoresItsRecordsOnly) {
    // A record already in the file shows that writing replaces the contents: the final read must
    // not find 777.
    sandbox.write("/var/log/alert.xml", alert_file_text({{0, 1, 777, 0, "gone", 1}}));
    InfoList list(initAlertInfoList());
    AlertInfoNode node;
    std::memset(&node, 0, sizeof node);
    node.customer = -4;
    node.alertID = 31;
    node.alertCode = 1001;
    node.alertTime = INT_MIN;
    node.counts = 6;
    node.priority = 1;
    // The characters &, < and > have to be escaped in XML, and reading the file must give them
    // back unchanged.
    std::strcpy(node.parameter, "a&b <c>");
    std::strcpy(node.alertMSG, "shown only");
    std::strcpy(node.alertTimeText, "Fri, Dec 13, 1901");
    insertAlertInfoNode(list.get(), &node);

    EXPECT_EQ(createAlertXmlByInfo("/var/log/alert.xml", list.get()), 0);
    // Escaping for the file must not alter the text held in the list.
    EXPECT_STREQ(list->head->parameter, "a&b <c>");
    ASSERT_EQ(sandbox.commands_named("access_mtd").size(), 1u);
    EXPECT_EQ(sandbox.commands_named("access_mtd")[0].args(),
              (std::vector<std::string>{"cp -f /var/log/alert.xml /usr/local/config/."}));

    std::string file = sandbox.read("/var/log/alert.xml");
    // The raw text is searched because the reader returns stored fields only and would not reveal
    // a presented text in the file.
    EXPECT_EQ(file.find("shown only"), std::string::npos);
    EXPECT_EQ(file.find("Dec 13"), std::string::npos);
    EXPECT_EQ(records_in_alert_file(), (Records{{-4, 31, 1001, INT_MIN, "a&b <c>", 6}}));
}

} // namespace
