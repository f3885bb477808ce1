// Removals that address alerts as the presented list numbers and shows
// them: by position and by code, with their list steps. Every stored record
// they do not remove stays in the file whole and in place, presented or not.
#include "tests/remove/removal_fixture.h"

#include <cstring>
#include <sys/stat.h>

namespace nasalert::test {
namespace {

using PresentedRemoval = RemovalTest;

TEST_F(PresentedRemoval, ByPositionCountsOnlyPresentedRecordsAndKeepsTheRest) {
    // Presented: code 3 is 1, code 1001 is 2, code 2001 is 3.
    struct Case {
        int seq;
        int removed_position; // -1: nothing removed
        const char *ack;
    };
    // seq counts presented records from 1, while removed_position indexes kMixed from 0. Codes 777
    // at index 0 and 2999 at index 3 are not presented, so seq 3 is index 4. The values 0, -1 and
    // 4 lie outside 1 to 3 and must change nothing.
    for (const Case &c : {Case{1, 1, "0007"}, Case{2, 2, "12345"}, Case{3, 4, "0020"}, Case{0, -1, nullptr},
                          Case{4, -1, nullptr}, Case{-1, -1, nullptr}}) {
        SCOPED_TRACE(c.seq);
        write_alerts(kMixed);
        // rewritten() and acknowledged() read the log of commands, so runs left from the case
        // before would be taken for this one's.
        sandbox.clear_commands();
        removeSingleAlertInfo(42, c.seq);
        EXPECT_EQ(rewritten(), c.removed_position >= 0) << "written only when a record went";
        if (c.removed_position < 0) {
            EXPECT_EQ(stored(), kMixed);
            EXPECT_TRUE(acknowledged(0).empty());
            continue;
        }
        EXPECT_EQ(stored(), without(kMixed, {static_cast<std::size_t>(c.removed_position)}));
        // The identifier is passed with at least four digits: 7 becomes "0007", while 12345 stays
        // whole.
        EXPECT_EQ(acknowledged(1), (std::vector<Args>{{c.ack}}));
    }
}

TEST_F(PresentedRemoval, ByCodeMatchesTheParameterInAnyCaseOrAnEmptyOne) {
    const Records file = {
        {1, 1, 777, 10, "A", 1}, {2, 11, 3, 20, "A", 2},    {3, 12, 3, 30, "a", 1},   {4, 13, 3, 40, "b", 1},
        {5, 14, 3, 50, "", 1},   {6, 15, 1001, 60, "A", 1}, {7, 16, 2999, 70, "", 1},
    };
    struct Case {
        int code, match;
        const char *text;
        std::initializer_list<std::size_t> removed;
    };
    // With match 0 the text is ignored, so "b" still removes all four records of code 3. Other
    // values, -7 included, compare the parameter without regard to case, and null then stands for
    // an empty one: index 4 alone. Codes 777 and 2999 have records that would fit, but these are
    // not presented, so nothing goes.
    const Case cases[] = {
        {3, 0, nullptr, {1, 2, 3, 4}}, {3, 0, "b", {1, 2, 3, 4}}, {3, 1, "A", {1, 2}},    {3, 1, "a", {1, 2}},
        {3, -7, "A", {1, 2}},          {3, 1, nullptr, {4}},      {3, 1, "B", {3}},       {3, 1, "c", {}},
        {1001, 1, "a", {5}},           {777, 0, nullptr, {}},     {2999, 1, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.match) + " " +
                     (c.text ? c.text : "null"));
        write_alerts(file);
        sandbox.clear_commands();
        removeAlertsByAlertCode(0, c.code, c.match, c.text);
        EXPECT_EQ(rewritten(), c.removed.size() != 0) << "written only when a record went";
        EXPECT_EQ(stored(), without(file, c.removed));
        std::vector<Args> expected;
        // Two zeros are enough because the identifiers removed here run from 11 to 15. They rise
        // with the index, so `expected` is in order already; the commands run in the background
        // and may be logged in another order, so `acks` is sorted.
        for (std::size_t at : c.removed)
            expected.push_back({"00" + std::to_string(file[at].id)});
        std::vector<Args> acks = acknowledged(expected.size());
        std::sort(acks.begin(), acks.end());
        EXPECT_EQ(acks, expected);
    }
}

// The text an alert was raised with finds its record, though the file keeps
// a byte of it as "?" or ends it before a character that does not fit.
TEST_F(PresentedRemoval, ByCodeFindsTheStoredFormOfTheTextRaised) {
    // The last character takes two bytes, which makes the text 1024 bytes long. Its stored form is
    // the 1022 x's of the second record: the character is left out whole rather than cut between
    // its bytes.
    const std::string long_text = std::string(1022, 'x') + "\xc3\xa9";
    const Records file = {
        {1, 11, 3, 20, "bay1?", 1}, {2, 12, 3, 30, std::string(1022, 'x'), 1}, {3, 13, 3, 40, "bay1", 1}};
    // The bytes 0x01 and 0xff are each stored as "?", so the first two texts must find "bay1?" at
    // index 0. The plain "bay1" at index 2 must stay; it would go if the byte were dropped instead
    // of replaced before comparing.
    for (const std::string &raised : {std::string("bay1\x01"), std::string("BAY1\xff"), long_text}) {
        SCOPED_TRACE(raised.size());
        write_alerts(file);
        removeAlertsByAlertCode(0, 3, 1, raised.c_str());
        EXPECT_EQ(stored(), without(file, {raised == long_text ? std::size_t(1) : std::size_t(0)}));
    }
}

// Keeps the lines that begin with one of the two prefixes, in the order printed, so that other
// debug output does not disturb the comparison. A last line without a newline is kept too.
std::vector<std::string> removal_traces(const std::string &out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("Remove Alert", 0) == 0 || line.rfind("Total:", 0) == 0)
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

TEST_F(PresentedRemoval, ByCodeTracesEachRemovalOnlyInDebugMode) {
    // The pass without debug mode has to come first, because the marker file written in the second
    // one stays in place.
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        if (debug) {
            sandbox.write("/tmp/dbg_alert", "");
            ::chmod(sandbox.path("/tmp/dbg_alert").c_str(), 0644);
        }
        write_alerts({{0, 1, 777, 0, "", 1},
                      {0, 11, 3, 0, "Bay", 1},
                      {0, 12, 1001, 0, "", 1},
                      {0, 13, 3, 0, "bay", 1}});
        std::string out = stdout_of([] { removeAlertsByAlertCode(0, 3, 1, "BAY"); });
        // Seq is the number in the presented list: 777 is not counted, "Bay" is 1, code 1001 is 2
        // and "bay" is 3. The second line says 3 even though the first record has gone, because a
        // removal does not renumber. The parameter shown is the stored text, not the "BAY" asked
        // for.
        std::vector<std::string> expected;
        if (debug)
            expected = {"Remove Alert[Code:3 ID:11 Priority:0 Seq:1 inputParameter:Bay ]",
                        "Remove Alert[Code:3 ID:13 Priority:0 Seq:3 inputParameter:bay ]",
                        "Total:Remove 2 alerts"};
        EXPECT_EQ(removal_traces(out), expected);
        EXPECT_EQ(alert_dbg_flag, debug ? 1 : 0);
        EXPECT_EQ(stored(), (Records{{0, 1, 777, 0, "", 1}, {0, 12, 1001, 0, "", 1}}));
        // Called for its waiting: the acknowledge commands of this pass have ended before the next
        // one starts.
        acknowledged(2);
    }
}

TEST_F(PresentedRemoval, OverAMissingFileWritesNothing) {
    removeSingleAlertInfo(0, 1);
    removeAlertsByAlertCode(0, 3, 0, nullptr);
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml"));
    EXPECT_FALSE(rewritten());
}

// A presented list built by hand, with alertID equal to ten times the code.
class PresentedListSteps : public RemovalTest {
  protected:
    void SetUp() override {
        RemovalTest::SetUp();
        list = initAlertInfoList();
    }
    void TearDown() override { freeAlertInfoList(list); }

    void append(std::initializer_list<std::pair<int, const char *>> records) {
        // alertSeqNum stays 0 here; the numbers the tests see are given on insertion. strcpy
        // checks no length, so the text has to fit node.parameter.
        for (const auto &r : records) {
            AlertInfoNode node;
            std::memset(&node, 0, sizeof node);
            node.alertCode = r.first;
            node.alertID = r.first * 10;
            std::strcpy(node.parameter, r.second);
            insertAlertInfoNode(list, &node);
        }
    }

    // Codes and numbers from the head, after checking count, tail and links.
    std::vector<std::pair<int, int>> contents() const {
        std::vector<std::pair<int, int>> out;
        // Stays null for an empty list, so the tail is then required to be null as well.
        const AlertInfoNode *last = nullptr;
        for (const AlertInfoNode *n = list->head; n != nullptr; n = n->next) {
            out.push_back({n->alertCode, n->alertSeqNum});
            last = n;
        }
        EXPECT_EQ(list->count, static_cast<int>(out.size()));
        EXPECT_EQ(list->tail, last);
        return out;
    }

    AlertInfoList *list = nullptr;
};

TEST_F(PresentedListSteps, ByCodeRemovesMatchingHeadAndTail) {
    // The records get the numbers 1 to 4. Head and tail both go, "X" because case is ignored, and
    // codes 5 and 6 keep their numbers 2 and 3.
    append({{3, "x"}, {5, ""}, {6, ""}, {3, "X"}});
    EXPECT_EQ(removeAllAlertInfoNodeByAlertCode(list, 3, 1, "x"), 2);
    EXPECT_EQ(contents(), (std::vector<std::pair<int, int>>{{5, 2}, {6, 3}}));
    EXPECT_EQ(removeAllAlertInfoNodeByAlertCode(list, 4, 0, nullptr), 0);
    EXPECT_EQ(removeAllAlertInfoNodeByAlertCode(list, 5, 1, nullptr), 1);
    EXPECT_EQ(removeAllAlertInfoNodeByAlertCode(list, 6, 0, nullptr), 1);
    EXPECT_TRUE(contents().empty());
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(removeAllAlertInfoNodeByAlertCode(nullptr, 3, 0, nullptr), 0);
    // Removals from a list in memory are acknowledged too. Both records of code 3 carry identifier
    // 30, hence "0030" twice.
    std::vector<Args> acks = acknowledged(4);
    std::sort(acks.begin(), acks.end());
    EXPECT_EQ(acks, (std::vector<Args>{{"0030"}, {"0030"}, {"0050"}, {"0060"}}));
}

TEST_F(PresentedListSteps, ByNumberRemovesOneRecordAndRenumbersNothing) {
    // The result is the code of the removed record, or -1 when no record has the number: here the
    // list is empty, and below 0 and 4 miss the numbers 1 to 3.
    EXPECT_EQ(removeAlertInfoNode(list, 1), -1);
    append({{3, ""}, {5, ""}, {6, ""}});
    EXPECT_EQ(removeAlertInfoNode(list, 0), -1);
    EXPECT_EQ(removeAlertInfoNode(list, 4), -1);
    EXPECT_EQ(contents().size(), 3u);
    EXPECT_EQ(removeAlertInfoNode(list, 3), 6);
    EXPECT_EQ(contents(), (std::vector<std::pair<int, int>>{{3, 1}, {5, 2}}));
    // The new record gets 3, the number code 6 had before it was removed. Taking out number 1
    // afterwards leaves 2 and 3 as they are, so a number need not equal the place in the list.
    append({{7, ""}});
    EXPECT_EQ(contents().back(), (std::pair<int, int>{7, 3}));
    EXPECT_EQ(removeAlertInfoNode(list, 1), 3);
    EXPECT_EQ(contents(), (std::vector<std::pair<int, int>>{{5, 2}, {7, 3}}));
    EXPECT_EQ(removeAlertInfoNode(nullptr, 1), -1);
    std::vector<Args> acks = acknowledged(2);
    std::sort(acks.begin(), acks.end());
    EXPECT_EQ(acks, (std::vector<Args>{{"0030"}, {"0060"}}));
}

} // namespace
} // namespace nasalert::test
