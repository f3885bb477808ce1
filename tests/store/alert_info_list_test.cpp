// The presented alert list: appending and its numbering from 1, renumbering
// from 0, releasing, printing, the debug switch refresh and exhausted memory.
#include "host/testing.h"
#include "nasalert.h"
#include "tests/support/lists.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using nasalert::test::InfoList;
using nasalert::test::Sandbox;
using nasalert::test::seqs_of;
using nasalert::test::stdout_of;

// Exercises the presented list through its public functions, from creation and insertion to
// renumbering, printing and failed allocation. Most tests build a cleared record with this helper,
// fill in further fields, and hand it to insertAlertInfoNode, then examine the list's count, links
// and numbers. InfoList owns each list and releases it at the end of the test. The allocation
// fault is switched on and off within one test, and the sandbox provides the debug switch file and
// the console text.
AlertInfoNode presented(int code, int id, const char *message = "") {
    AlertInfoNode node;
    std::memset(&node, 0, sizeof node);
    node.alertCode = code;
    node.alertID = id;
    node.counts = 1;
    // The last byte is left out of the copy, so the cleared record still ends the text when a
    // message is too long.
    std::strncpy(node.alertMSG, message, sizeof node.alertMSG - 1);
    return node;
}

class InfoListTest : public ::testing::Test {
  protected:
    // Present for each test, including those that do not name it, so the library's file access
    // stays within a directory of the test's own.
    Sandbox sandbox;
};

TEST_F(InfoListTest, AppendsCopiesNumberedFromOneAndRenumbersFromZero) {
    InfoList list(initAlertInfoList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(isAlertInfoEmpty(list.get()), 1);

    AlertInfoNode source = presented(1001, 41, "Volume 1 degraded");
    source.alertSeqNum = 77; // ignored
    // Linked from the source to show that insertion does not carry the link over; otherwise the
    // list would gain a record it does not own.
    AlertInfoNode stranger = presented(5, 5);
    source.next = &stranger; // ignored
    std::strcpy(source.alertDesc, "desc");
    std::strcpy(source.parameter, "1,a");
    std::strcpy(source.alertTimeText, "Thu, Jan 01, 1970 12:00:00 AM");
    source.customer = 9;
    source.priority = 1;
    source.alertTime = -3;
    source.counts = 4;
    insertAlertInfoNode(list.get(), &source);
    for (int code : {2001, 3}) {
        // Lives for one round of the loop, so the list must have taken a copy for the later checks
        // to hold.
        AlertInfoNode more = presented(code, code);
        insertAlertInfoNode(list.get(), &more);
    }

    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(isAlertInfoEmpty(list.get()), 0);
    EXPECT_EQ(seqs_of(list.get()), (std::vector<int>{1, 2, 3}));
    const AlertInfoNode *head = list->head;
    EXPECT_NE(head, &source);
    EXPECT_EQ(head->customer, 9);
    EXPECT_EQ(head->alertCode, 1001);
    EXPECT_EQ(head->alertID, 41);
    EXPECT_EQ(head->priority, 1);
    EXPECT_EQ(head->alertTime, -3);
    EXPECT_EQ(head->counts, 4u);
    EXPECT_STREQ(head->alertMSG, "Volume 1 degraded");
    EXPECT_STREQ(head->alertDesc, "desc");
    EXPECT_STREQ(head->parameter, "1,a");
    EXPECT_STREQ(head->alertTimeText, "Thu, Jan 01, 1970 12:00:00 AM");
    EXPECT_EQ(list->tail->alertCode, 3);
    EXPECT_EQ(list->tail->next, nullptr);

    // Renumbers in place and returns the same list, so the numbers 1, 2, 3 become 0, 1, 2 with no
    // new list to release.
    EXPECT_EQ(reSortAlertSeqNumByInfo(list.get()), list.get());
    EXPECT_EQ(seqs_of(list.get()), (std::vector<int>{0, 1, 2}));
}

TEST_F(InfoListTest, NewRecordIsZeroedAndEmptyListHasNoLinks) {
    // The caller owns the record and releases it with std::free, since no list has taken it.
    std::unique_ptr<AlertInfoNode, decltype(&std::free)> node(getAlertInfoNode(), &std::free);
    ASSERT_NE(node, nullptr);
    AlertInfoNode zero;
    std::memset(&zero, 0, sizeof zero);
    // Compares raw bytes, so padding between the fields must be zero as well; the reference record
    // is cleared with memset for the same reason.
    EXPECT_EQ(std::memcmp(node.get(), &zero, sizeof zero), 0);

    InfoList list(initAlertInfoList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
}

TEST_F(InfoListTest, InitRefreshesTheDebugSwitch) {
    // The flag is global, so the test first makes sure it is off; otherwise the final check would
    // prove nothing.
    ASSERT_EQ(alert_dbg_flag, 0);
    sandbox.write("/tmp/dbg_alert", "");
    ::chmod(sandbox.path("/tmp/dbg_alert").c_str(), 0644);
    // Creating a list is the only step between the two checks of the flag, so the refresh must
    // happen there.
    InfoList list(initAlertInfoList());
    EXPECT_EQ(alert_dbg_flag, 1);
}

TEST_F(InfoListTest, PrintsTenLinesPerRecordWhateverTheDebugMode) {
    InfoList list(initAlertInfoList());
    AlertInfoNode node = presented(3, 12, "Drive in bay 2 has failed");
    node.customer = 7;
    node.priority = 0;
    node.counts = 2;
    std::strcpy(node.alertDesc, "Replace it");
    std::strcpy(node.alertTimeText, "Thu, Jan 01, 1970 12:00:00 AM");
    insertAlertInfoNode(list.get(), &node);

    // The number printed is 1, given by the insertion, as the source record had 0. The time line
    // shows the prepared text, not the numeric alertTime, which is 0 here.
    EXPECT_EQ(stdout_of([&] { printAlertInfoList(list.get()); }),
              "---->[item 1]\n"
              "customer = 7\n"
              "alertCode = 3\n"
              "alertID = 12\n"
              "alertSeqNum = 1\n"
              "priority = 0\n"
              "alertMSG:[Drive in bay 2 has failed] \n"
              "alertDesc:[Replace it] \n"
              "alertTime:[Thu, Jan 01, 1970 12:00:00 AM] \n"
              "counts:[2] \n");
}

TEST_F(InfoListTest, PrintsNothingForNullOrEmptyList) {
    InfoList empty(initAlertInfoList());
    EXPECT_EQ(stdout_of([&] {
                  printAlertInfoList(nullptr);
                  printAlertInfoList(empty.get());
              }),
              "");
}

TEST_F(InfoListTest, ExhaustedMemory) {
    InfoList list(initAlertInfoList());
    AlertInfoNode first = presented(1, 1);
    insertAlertInfoNode(list.get(), &first);

    // From here each allocation fails; the list and its first record were made beforehand.
    nasalert::testing::fail_allocations_after(0);
    EXPECT_EQ(initAlertInfoList(), nullptr);
    EXPECT_EQ(getAlertInfoNode(), nullptr);
    AlertInfoNode second = presented(2, 2);
    // Insertion has no result to report failure with, so it writes a message to the console and
    // leaves standard output empty.
    std::string out = stdout_of([&] { insertAlertInfoNode(list.get(), &second); });
    nasalert::testing::fail_allocations_after(-1);

    EXPECT_EQ(out, "");
    EXPECT_EQ(sandbox.console(), "Can not get Alert info node \n");
    // The failed insertion must leave the list as it was: one record that is both head and tail,
    // with no link after it.
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(list->head, list->tail);
    EXPECT_EQ(list->tail->next, nullptr);
}

} // namespace
