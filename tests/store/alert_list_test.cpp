// The stored alert list: insertion orders and numbering, removal by
// identifier, releasing, printing and exhausted memory.
#include "host/testing.h"
#include "nasalert.h"
#include "tests/support/lists.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using nasalert::test::List;
using nasalert::test::seqs_of;
using nasalert::test::stdout_of;

// The tests build lists with initAlertXMLList, fill them with insertAlertXMLNode and compare
// codes, numbers and links after each change. Mode 1 appends; the other modes used here place a
// record by the severity band of its code. Insertion and removal are driven by tables of cases,
// with expect_consistent checking that count, head and tail agree. The allocation limit holds for
// the whole process, so the memory tests share a fixture that lifts it. A null list is reported
// here without stopping, since a fatal assertion cannot be used in a function that returns a
// value.
List new_list() {
    List list(initAlertXMLList());
    EXPECT_NE(list, nullptr);
    return list;
}

// The structure is cleared first, so fields not set are zero and a parameter that fills the array
// still ends in a zero byte.
AlertXMLNode record(int code, int id = 0, const char *parameter = "") {
    AlertXMLNode node;
    std::memset(&node, 0, sizeof node);
    node.alertCode = code;
    node.alertID = id;
    node.counts = 1;
    std::strncpy(node.parameter, parameter, sizeof node.parameter - 1);
    return node;
}

// The identifier equals the code, so a test can remove a record by the same value it later looks
// for in codes_of.
void insert_codes(AlertXMLList *list, const std::vector<int> &codes, int mode) {
    for (int code : codes) {
        AlertXMLNode node = record(code, code);
        insertAlertXMLNode(list, &node, mode);
    }
}

// Follows the links from the head, so the result shows the order of the list and not the order of
// arrival.
std::vector<int> codes_of(const AlertXMLList *list) {
    std::vector<int> out;
    for (const AlertXMLNode *n = list->head; n != nullptr; n = n->next)
        out.push_back(n->alertCode);
    return out;
}

// The count matches the records reachable from the head, and the tail is the
// last of them; an empty list has both links empty.
void expect_consistent(const AlertXMLList *list) {
    int reachable = 0;
    const AlertXMLNode *last = nullptr;
    // The bound ends the walk when the links form a loop: with a count of 3 it stops at 4
    // reachable records, and the comparison below fails instead of the test hanging.
    for (const AlertXMLNode *n = list->head; n != nullptr && reachable <= list->count; n = n->next) {
        ++reachable;
        last = n;
    }
    EXPECT_EQ(reachable, list->count);
    EXPECT_EQ(list->tail, last);
    if (list->tail != nullptr) {
        EXPECT_EQ(list->tail->next, nullptr);
    }
    EXPECT_EQ(isAlertXMLEmpty(list), list->count == 0 ? 1 : 0);
}

// Both expected vectors are in list order. In severity_order, 2001, 1001, 5, 2002 and 6 arrive as
// numbers 0 to 4; code 6 ends up first, so the numbers read 4, 2, 1, 3, 0.
struct InsertCase {
    const char *name;
    std::vector<int> existing; // appended first, in mode 1
    std::vector<int> inserted;
    int mode;
    std::vector<int> order;
    std::vector<int> seqs;
};

class InsertOrder : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertOrder, LinksAndNumbersAsStated) {
    const InsertCase &c = GetParam();
    List list = new_list();
    // The starting list is appended whatever the mode of the case, which allows a case to begin
    // with an unsorted list.
    insert_codes(list.get(), c.existing, 1);
    insert_codes(list.get(), c.inserted, c.mode);
    EXPECT_EQ(codes_of(list.get()), c.order);
    EXPECT_EQ(seqs_of(list.get()), c.seqs);
    expect_consistent(list.get());
}

// In these cases the bands go by thousands: 999 is below 1000, and 1999 shares a band with 1000. A
// sorted record goes in front of the first one whose band is equal or higher, so 1999 lands before
// 1000 and the newer of two equals comes first. With no such record it goes last, as 3005 does
// after 2001.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertOrder,
    ::testing::Values(
        InsertCase{
            "severity_order", {}, {2001, 1001, 5, 2002, 6}, 0, {6, 5, 1001, 2002, 2001}, {4, 2, 1, 3, 0}},
        InsertCase{"append", {}, {2001, 1001, 5, 2002, 6}, 1, {2001, 1001, 5, 2002, 6}, {0, 1, 2, 3, 4}},
        InsertCase{"any_mode_but_1_sorts", {}, {2001, 1001, 5}, 2, {5, 1001, 2001}, {2, 1, 0}},
        InsertCase{"negative_mode_sorts", {}, {2001, 1001, 5}, -1, {5, 1001, 2001}, {2, 1, 0}},
        InsertCase{"first_record_sorted", {}, {1001}, 0, {1001}, {0}},
        InsertCase{"first_record_appended", {}, {1001}, 1, {1001}, {0}},
        InsertCase{"info_after_single_warning", {1001}, {2003}, 0, {1001, 2003}, {0, 1}},
        InsertCase{"info_after_two_criticals", {6, 5}, {2001}, 0, {6, 5, 2001}, {0, 1, 2}},
        InsertCase{"same_band_goes_first", {1001, 1002}, {1003}, 0, {1003, 1001, 1002}, {2, 0, 1}},
        // The walk looks at bands only: a file-ordered list that is not
        // sorted gets the record in front of the first record of a band at
        // least as high.
        InsertCase{"unsorted_list_first_fit",
                   {5, 2001, 6, 1001},
                   {1500},
                   0,
                   {5, 1500, 2001, 6, 1001},
                   {0, 4, 1, 2, 3}},
        InsertCase{
            "band_edges", {}, {999, 1000, 1999, 2000, 0}, 0, {0, 999, 1999, 1000, 2000}, {4, 0, 2, 1, 3}},
        InsertCase{"band_above_info_last", {2001}, {3005}, 0, {2001, 3005}, {0, 1}},
        InsertCase{"negative_code_is_critical", {1001}, {-5}, 0, {-5, 1001}, {1, 0}}),
    [](const ::testing::TestParamInfo<InsertCase> &info) { return std::string(info.param.name); });

TEST(StoredList, RenumberingGivesPositions) {
    List list = new_list();
    // Sorted insertion leaves the numbers 4, 2, 1, 3, 0, so the sequence 0 to 4 below can only
    // come from renumbering.
    insert_codes(list.get(), {2001, 1001, 5, 2002, 6}, 0);
    // The same list is returned, not a new one, so there is still one owner.
    EXPECT_EQ(reSortAlertSeqNum(list.get()), list.get());
    EXPECT_EQ(seqs_of(list.get()), (std::vector<int>{0, 1, 2, 3, 4}));

    List empty = new_list();
    EXPECT_EQ(reSortAlertSeqNum(empty.get()), empty.get());
    expect_consistent(empty.get());
}

TEST(StoredList, NewListAndNodeAreEmpty) {
    List list = new_list();
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(isAlertXMLEmpty(list.get()), 1);

    // This node is not linked into a list, so the test has to free it itself.
    AlertXMLNode *node = getAlertXMLNode();
    ASSERT_NE(node, nullptr);
    AlertXMLNode zero;
    // Cleared with memset rather than by initialising fields, so that padding bytes are zero too
    // and memcmp can compare the whole structure.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(node, &zero, sizeof zero), 0);
    std::free(node);
}

// The list holds a copy of every field but the number and the link; the
// source stays as the caller gave it.
TEST(StoredList, InsertCopiesTheSource) {
    List list = new_list();
    AlertXMLNode other = record(7);
    AlertXMLNode source = record(1001, 42, "vol 1,&<x>");
    source.customer = -3;
    source.alertTime = 1700000000;
    source.counts = 9;
    // The number and the link get values that would show if they were taken over: the copy must
    // have number 0, as the first record, and no successor.
    source.alertSeqNum = 77;
    source.next = &other;
    // Taken just before the call, to show afterwards that inserting did not write to the source.
    AlertXMLNode before = source;

    insertAlertXMLNode(list.get(), &source, 0);
    EXPECT_EQ(std::memcmp(&source, &before, sizeof source), 0);
    ASSERT_EQ(list->count, 1);
    const AlertXMLNode *copy = list->head;
    EXPECT_NE(copy, &source);
    EXPECT_EQ(copy->customer, -3);
    EXPECT_EQ(copy->alertCode, 1001);
    EXPECT_EQ(copy->alertID, 42);
    EXPECT_EQ(copy->alertTime, 1700000000);
    EXPECT_EQ(copy->counts, 9u);
    EXPECT_STREQ(copy->parameter, "vol 1,&<x>");
    EXPECT_EQ(copy->alertSeqNum, 0);
    EXPECT_EQ(copy->next, nullptr);
}

TEST(StoredList, InsertCutsAnUnterminatedParameter) {
    List list = new_list();
    AlertXMLNode source = record(5);
    // Fills the last byte as well, so the source has no terminator and the insertion has to supply
    // one.
    std::memset(source.parameter, 'p', sizeof source.parameter);
    insertAlertXMLNode(list.get(), &source, 1);
    EXPECT_EQ(std::string(list->head->parameter), std::string(sizeof source.parameter - 1, 'p'));
}

// The result is the code of the removed record, not its identifier, or -1 when nothing matches.
// Removing identifier 9 from codes 5, 1001, 2001 with identifiers 9, 3, 9 therefore gives 5.
struct RemoveCase {
    const char *name;
    std::vector<int> codes; // ids equal codes unless given
    std::vector<int> ids;
    int remove_id;
    int result;
    std::vector<int> order_after;
};

class RemoveById : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveById, TakesTheFirstMatchOnly) {
    const RemoveCase &c = GetParam();
    List list = new_list();
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
        AlertXMLNode node = record(c.codes[i], c.ids.empty() ? c.codes[i] : c.ids[i]);
        // Appended, so the list keeps the order of the case and the nearest match to the head is
        // known.
        insertAlertXMLNode(list.get(), &node, 1);
    }
    EXPECT_EQ(removeNodeByAlertID(list.get(), c.remove_id), c.result);
    EXPECT_EQ(codes_of(list.get()), c.order_after);
    expect_consistent(list.get());
}

// The cases take a record from the head, the middle and the tail because different links change:
// head, a neighbour's next, or tail. In duplicate_id_after_head the identifiers are 1, 9, 9, so
// 1001 goes and the second 9 stays with 2001.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveById,
    ::testing::Values(RemoveCase{"empty_list", {}, {}, 1, -1, {}},
                      RemoveCase{"only_record", {1001}, {}, 1001, 1001, {}},
                      RemoveCase{"head", {5, 1001, 2001}, {}, 5, 5, {1001, 2001}},
                      RemoveCase{"middle", {5, 1001, 2001}, {}, 1001, 1001, {5, 2001}},
                      RemoveCase{"tail", {5, 1001, 2001}, {}, 2001, 2001, {5, 1001}},
                      RemoveCase{"no_match", {5, 1001, 2001}, {}, 77, -1, {5, 1001, 2001}},
                      RemoveCase{"duplicate_id_nearer_head", {5, 1001, 2001}, {9, 3, 9}, 9, 5, {1001, 2001}},
                      RemoveCase{"duplicate_id_after_head", {5, 1001, 2001}, {1, 9, 9}, 9, 1001, {5, 2001}}),
    [](const ::testing::TestParamInfo<RemoveCase> &info) { return std::string(info.param.name); });

TEST(StoredList, RemovingTheOnlyRecordStartsAfresh) {
    List list = new_list();
    insert_codes(list.get(), {1001}, 0);
    ASSERT_EQ(removeNodeByAlertID(list.get(), 1001), 1001);
    // Both ends must be cleared; a leftover tail would point to a record that is no longer in the
    // list.
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(isAlertXMLEmpty(list.get()), 1);

    insert_codes(list.get(), {2001}, 0);
    EXPECT_EQ(codes_of(list.get()), std::vector<int>{2001});
    // Numbering follows the count, which is back at zero, so the new record is 0 and not 1.
    EXPECT_EQ(seqs_of(list.get()), std::vector<int>{0});
    expect_consistent(list.get());
}

TEST(StoredList, AppendAfterRemovedTailLinksToNewTail) {
    List list = new_list();
    insert_codes(list.get(), {5, 1001, 2001}, 1);
    ASSERT_EQ(removeNodeByAlertID(list.get(), 2001), 2001);
    EXPECT_EQ(list->tail->alertCode, 1001);
    // Appending goes through the tail. If that still named the removed record, 6 would hang behind
    // it and codes_of would not reach it.
    insert_codes(list.get(), {6}, 1);
    EXPECT_EQ(codes_of(list.get()), (std::vector<int>{5, 1001, 6}));
    EXPECT_EQ(isAlertXMLEmpty(list.get()), 0);
    expect_consistent(list.get());
}

// Under the address sanitizer a record left behind shows as a leak.
TEST(StoredList, FreeReleasesEveryRecord) {
    // Held as a plain pointer because releasing is the step under test; an owning List would
    // release it a second time.
    AlertXMLList *list = initAlertXMLList();
    insert_codes(list, {2003, 1001, 6, 5, 2001}, 0);
    ASSERT_EQ(removeNodeByAlertID(list, 6), 6);
    freeAlertXMLList(list);
    // A list without records has to be released as well.
    freeAlertXMLList(initAlertXMLList());
}

TEST(StoredList, PrintsSevenLinesPerRecord) {
    List list = new_list();
    AlertXMLNode first = record(1001, 12, "vol,1");
    first.customer = 3;
    first.alertTime = -1;
    // The largest 32-bit unsigned value, which would print as -1 if it were treated as signed. The
    // time of -1 above must keep its sign.
    first.counts = 4294967295u;
    AlertXMLNode second = record(5, -2, "");
    insertAlertXMLNode(list.get(), &first, 1);
    insertAlertXMLNode(list.get(), &second, 1);
    EXPECT_EQ(stdout_of([&] { printAlertXMLList(list.get()); }),
              "customer = 3\nalertSeqNum = 0\nalertCode = 1001\nalertID = 12\nalertTime = -1\n"
              "inputParameter [vol,1] \ncounts [4294967295] \n"
              "customer = 0\nalertSeqNum = 1\nalertCode = 5\nalertID = -2\nalertTime = 0\n"
              "inputParameter [] \ncounts [1] \n");
}

TEST(StoredList, PrintsNothingForNullOrEmpty) {
    List list = new_list();
    // A null list is accepted and prints nothing, just like an empty one.
    EXPECT_EQ(stdout_of([&] { printAlertXMLList(nullptr); }), "");
    EXPECT_EQ(stdout_of([&] { printAlertXMLList(list.get()); }), "");
}

class ExhaustedMemory : public ::testing::Test {
  protected:
    // Runs even when an assertion ends the test early; otherwise the limit would make allocations
    // fail in later tests.
    void TearDown() override { nasalert::testing::fail_allocations_after(-1); }
};

TEST_F(ExhaustedMemory, InitAndGetReturnNull) {
    nasalert::testing::fail_allocations_after(0);
    EXPECT_EQ(initAlertXMLList(), nullptr);
    EXPECT_EQ(getAlertXMLNode(), nullptr);
}

TEST_F(ExhaustedMemory, InsertPrintsAndLeavesTheListAlone) {
    List list = new_list();
    // The records go in before the limit is set, since inserting them needs memory.
    insert_codes(list.get(), {5, 2001}, 1);
    nasalert::testing::fail_allocations_after(0);
    // Covers sorted insertion and appending, which must both give up before they touch a link or
    // the count.
    for (int mode : {0, 1}) {
        AlertXMLNode node = record(1001);
        EXPECT_EQ(stdout_of([&] { insertAlertXMLNode(list.get(), &node, mode); }),
                  "Can not get AlertXMLNode \n");
        EXPECT_EQ(codes_of(list.get()), (std::vector<int>{5, 2001}));
        expect_consistent(list.get());
    }
    // With memory available again the same list takes 1001 between 5 and 2001, so the failed
    // attempts left it usable.
    nasalert::testing::fail_allocations_after(-1);
    insert_codes(list.get(), {1001}, 0);
    EXPECT_EQ(codes_of(list.get()), (std::vector<int>{5, 1001, 2001}));
}

TEST_F(ExhaustedMemory, EmptyListStaysEmpty) {
    List list = new_list();
    nasalert::testing::fail_allocations_after(0);
    AlertXMLNode node = record(1001);
    EXPECT_EQ(stdout_of([&] { insertAlertXMLNode(list.get(), &node, 0); }), "Can not get AlertXMLNode \n");
    // Count, head and tail have to agree on an empty list; a count raised before the failure would
    // show here.
    expect_consistent(list.get());
    EXPECT_EQ(list->head, nullptr);
}

} // namespace
