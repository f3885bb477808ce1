// Recording an alert: registration, the e-mail script, and the merge into
// or insertion in the alert file.
#include "host/testing.h"
#include "tests/raise/raise_fixture.h"

#include <set>

namespace nasalert::test {
namespace {

// Records alerts through addAlertInfo and updateAlertToQOR, then checks the alert file, the
// commands that were run and the console. Recording registers the alert to obtain an identifier,
// then either merges it into a matching record or inserts a new one; a merge withdraws the
// identifier it replaces through a background acknowledgement. The tests raise several times
// against the same file, so the order of calls decides which record stands first and which
// identifier survives. The final tests ask isNeedToCreateNewNode directly, on lists read from the
// file or built in memory.
class Recording : public RaiseTest {};

TEST_F(Recording, FirstOccurrenceStoresOneRecordWithTheRegisteredIdentifier) {
    sandbox.set_standin("NASALERT_VELT_OUTPUT", "42\n");
    addAlertInfo(7, 3, "2");
    ASSERT_EQ(stored().size(), 1u);
    Stored s = stored()[0];
    EXPECT_EQ(s.customer, 7);
    EXPECT_EQ(s.code, 3);
    EXPECT_EQ(s.id, 42);
    EXPECT_EQ(s.parameter, "2");
    EXPECT_EQ(s.counts, 1u);
    // The registration gets the code padded to four digits, "0003", where the LED script gets a
    // plain "3".
    EXPECT_EQ(sandbox.runs_of("veltAlert.sh"), (std::vector<Args>{{"0003", "2"}}));
    EXPECT_TRUE(sandbox.runs_of("ackAlert.sh").empty());
}

struct RepeatCase {
    const char *what;
    int code;
    const char *first, *repeat;
    std::vector<std::string> parameters; // of the records afterwards, from the head
    // Runs parallel to parameters: entry i of both describes record i.
    std::vector<unsigned> counts;
};

class RepeatTable : public Recording, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatTable, MergesOrAddsAsTheCodeAsks) {
    const RepeatCase &c = GetParam();
    // The customers differ on purpose: a merge under 7 and 9 shows that the customer plays no part
    // in the match.
    addAlertInfo(7, c.code, c.first);
    addAlertInfo(9, c.code, c.repeat);
    std::vector<Stored> records = stored();
    ASSERT_EQ(records.size(), c.parameters.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].parameter, c.parameters[i]) << "record " << i;
        EXPECT_EQ(records[i].counts, c.counts[i]) << "record " << i;
    }
    if (records.size() == 1) {
        // The merged record keeps its customer, takes the new identifier,
        // and the old one is withdrawn.
        EXPECT_EQ(records[0].customer, 7);
        // Identifiers are issued from 1 upwards, so the repeat registered as 2 and replaced 1,
        // which is acknowledged in four digits as "0001".
        EXPECT_EQ(records[0].id, 2);
        EXPECT_EQ(sandbox.wait_for("ackAlert.sh", 1)[0].args(), Args{"0001"});
    } else {
        EXPECT_TRUE(sandbox.runs_of("ackAlert.sh").empty());
    }
}

// Code 1003 merges whatever the parameter and keeps the first one. Codes 209 and 2223 also merge
// but take the latest, so "1,80" then "1,90" leaves "1,90" with a count of 2. Code 3 merges only
// on an equal parameter and otherwise puts a new record ahead.
INSTANTIATE_TEST_SUITE_P(
    Codes, RepeatTable,
    ::testing::Values(
        RepeatCase{"parameterless", 1003, "a", "b", {"a"}, {2}},
        RepeatCase{"209 takes the latest", 209, "1,80", "1,90", {"1,90"}, {2}},
        RepeatCase{"2223 takes the latest", 2223, "1,2", "3,4", {"3,4"}, {2}},
        RepeatCase{"same parameter", 3, "2", "2", {"2"}, {2}},
        RepeatCase{"other parameter goes ahead", 3, "2", "5", {"5", "2"}, {1, 1}},
        RepeatCase{
            "parameter with awkward bytes", 3, "a&<b> \"c\",d", "a&<b> \"c\",d", {"a&<b> \"c\",d"}, {2}}),
    [](const auto &info) {
        std::string name;
        // GoogleTest accepts only letters, digits and underscores in these names, so "same
        // parameter" becomes "same_parameter". The cast matters because std::isalnum is undefined
        // for negative char values.
        for (char ch : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(Recording, RepeatMergesIntoTheRecordHoldingItsParameterWhereverItStands) {
    addAlertInfo(0, 3, "1");
    addAlertInfo(0, 3, "2"); // stands ahead of bay 1 now
    addAlertInfo(0, 3, "1");
    std::vector<Stored> records = stored();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].parameter, "2");
    EXPECT_EQ(records[0].counts, 1u);
    // The merged record stays in second place instead of moving to the head, and takes identifier
    // 3 from the third registration.
    EXPECT_EQ(records[1].parameter, "1");
    EXPECT_EQ(records[1].counts, 2u);
    EXPECT_EQ(records[1].id, 3);
}

// A repeat is compared in the form the alert file stores: bytes the file
// cannot hold are stored as "?", and the cut to 1023 bytes never splits a
// character. Raises that store the same text merge into one record, and
// every earlier identifier is withdrawn.
TEST_F(Recording, RepeatsThatStoreTheSameTextMerge) {
    // With a limit of 1023 bytes this leaves room for one more. A two-byte character would need
    // bytes 1023 and 1024, so it is dropped whole and 1022 bytes remain.
    const std::string before_cut(1022, 'a');
    struct {
        const char *what;
        std::string parameter;
        unsigned raises;
        std::string stored;
    } cases[] = {
        {"control byte", "bay1\x01", 5, "bay1?"},
        {"broken UTF-8", "bay\xff\xc3", 3, "bay??"},
        {"two-byte character across the cut", before_cut + "\xc3\xa9", 2, before_cut},
        {"four-byte character across the cut", before_cut.substr(1) + "\xf0\x9f\x94\x94", 2,
         before_cut.substr(1)},
        {"broken bytes across the cut", before_cut + "\xc3\xc3x", 2, before_cut + "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.remove("/var/log/alert.xml");
        sandbox.clear_commands();
        std::vector<int> issued;
        for (unsigned i = 0; i < c.raises; ++i) {
            addAlertInfo(0, 3, c.parameter.c_str());
            // The identifier is noted after each raise, before the next registration issues a
            // newer one.
            issued.push_back(sandbox.last_issued_id());
        }
        std::vector<Stored> records = stored();
        EXPECT_EQ(records.size(), 1u);
        // Moving on to the next case, where an ASSERT would end the whole test, lets the remaining
        // texts still be checked.
        if (records.size() != 1)
            continue;
        EXPECT_EQ(records[0].parameter, c.stored);
        EXPECT_EQ(records[0].counts, c.raises);
        EXPECT_EQ(records[0].id, issued.back());
        // The last identifier belongs to the surviving record. The others must all have been
        // withdrawn: five raises give four acknowledgements.
        issued.pop_back();
        sandbox.wait_for("ackAlert.sh", issued.size());
        EXPECT_EQ(sandbox.acknowledged_ids(), issued);
        // The registration gets the text that is stored.
        for (const Args &run : sandbox.runs_of("veltAlert.sh"))
            EXPECT_EQ(run, (Args{"0003", c.stored}));
    }
}

// Texts the file holds as given are compared byte for byte: nothing is
// folded or normalised.
TEST_F(Recording, PlainTextsStillCompareByteForByte) {
    // The third pair looks the same on screen but holds a precomposed letter against a plain "e"
    // with a combining accent. In the last pair the "?" is an ordinary character, not a replaced
    // byte.
    const char *pairs[][2] = {{"bay1", "Bay1"},
                              {"bay1", "bay1 "},
                              {"caf\xc3\xa9", "cafe\xcc\x81"},
                              {"a\tb", "a b"},
                              {"bay?", "bay"}};
    for (const auto &pair : pairs) {
        SCOPED_TRACE(std::string(pair[0]) + " / " + pair[1]);
        sandbox.remove("/var/log/alert.xml");
        addAlertInfo(0, 3, pair[0]);
        addAlertInfo(0, 3, pair[1]);
        std::vector<Stored> records = stored();
        ASSERT_EQ(records.size(), 2u);
        // The later raise of the same code stands ahead of the earlier one, so the pair comes back
        // reversed.
        EXPECT_EQ(records[0].parameter, pair[1]);
        EXPECT_EQ(records[1].parameter, pair[0]);
    }
}

TEST_F(Recording, NewRecordsStandInSeverityOrder) {
    addAlertInfo(0, 2001, "");
    addAlertInfo(0, 1003, "");
    addAlertInfo(0, 5, "");
    addAlertInfo(0, 2005, "");
    std::vector<int> codes;
    for (const Stored &s : stored())
        codes.push_back(s.code);
    // The records are grouped by severity, not by time: 5 was raised third but leads. Among the
    // last two, 2005 stands ahead of 2001, which was raised before it.
    EXPECT_EQ(codes, (std::vector<int>{5, 1003, 2005, 2001}));
}

TEST_F(Recording, CodesOutsideTheRangeAreReportedAndNothingRuns) {
    for (int code : {0, 3000}) {
        addAlertInfo(0, code, "x");
        EXPECT_NE(sandbox.console().find("Can not get correct code :" + std::to_string(code) + " [x]\n"),
                  std::string::npos);
    }
    EXPECT_TRUE(sandbox.commands().empty());
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml"));
}

TEST_F(Recording, NullParameterIsStoredEmptyAndRegisteredWithTheCodeAlone) {
    addAlertInfo(0, 3, nullptr);
    EXPECT_EQ(stored().at(0).parameter, "");
    // A null parameter adds no argument at all, not even an empty one.
    EXPECT_EQ(sandbox.runs_of("veltAlert.sh"), (std::vector<Args>{{"0003"}}));
}

TEST_F(Recording, RegistrationGetsEveryValueWholeAndAtMostSix) {
    std::string long_value(700, 'v');
    struct {
        int code;
        std::string parameter;
        // Code 2222 is split here, although the LED script gets its parameter whole. A leading
        // comma stays with the first value, while doubled and trailing commas add no empty ones,
        // so ",a,,b,c," gives ",a", "b" and "c". Of eight values the first six are passed.
        Args expected;
    } cases[] = {
        {2222, "1,2", {"2222", "1", "2"}},
        {1121, ",a,,b,c,", {"1121", ",a", "b", "c"}},
        {1121, "a," + long_value, {"1121", "a", long_value}},
        {1121, "1,2,3,4,5,6,7,8", {"1121", "1", "2", "3", "4", "5", "6"}},
    };
    for (const auto &c : cases) {
        sandbox.clear_commands();
        addAlertInfo(0, c.code, c.parameter.c_str());
        EXPECT_EQ(sandbox.runs_of("veltAlert.sh").at(0), c.expected) << c.parameter;
    }
    // The dropped values are reported; the stored record keeps them all.
    EXPECT_NE(
        sandbox.console().find("Parameter of alertCode:1121 has 8 values, only 6 reach the commands \n"),
        std::string::npos);
    // The file still holds the records of the earlier cases, so the one with all eight values is
    // searched for and not expected at a fixed place.
    bool whole = false;
    for (const Stored &s : stored())
        whole = whole || s.parameter == "1,2,3,4,5,6,7,8";
    EXPECT_TRUE(whole);
}

TEST_F(Recording, ParameterBeyondTheLimitIsStoredAsItsFirst1023Bytes) {
    std::string huge(5000, 'p');
    addAlertInfo(0, 3, huge.c_str());
    EXPECT_EQ(stored().at(0).parameter, huge.substr(0, 1023));
}

TEST_F(Recording, IdentifierIsTheNumberOnTheFirstOutputLine) {
    struct {
        const char *output;
        // Leading spaces and a sign are accepted and text after the digits is ignored, so "  -5x"
        // gives -5. Output without a number, or no output, gives 0, and a line without its newline
        // loses its last character, so "12" gives 1.
        int id;
    } cases[] = {{"42\n", 42}, {"7\n99\n", 7}, {"  -5x\n", -5}, {"abc\n", 0}, {"", 0}, {"12", 1}};
    for (const auto &c : cases) {
        sandbox.set_standin("NASALERT_VELT_OUTPUT", c.output);
        EXPECT_EQ(updateAlertToQOR(3, "1"), c.id) << '"' << c.output << '"';
    }
}

TEST_F(Recording, MissingRegistrationCommandGivesIdentifierZeroAndStillStores) {
    sandbox.remove("/usr/sbin/veltAlert.sh");
    addAlertInfo(0, 3, "1");
    // Identifier 0 marks a record whose registration gave none; the alert itself is not lost.
    EXPECT_EQ(stored().at(0).id, 0);
}

TEST_F(Recording, EmailScriptFollowsTheThresholdAndTheFilter) {
    struct {
        int threshold, code;
        // Code 2003 is held back by the filter even at threshold 2, where 2006 is mailed.
        // Thresholds 5 and -1 mail nothing, not even for code 3, which is mailed at 0.
        bool mailed;
    } cases[] = {{1, 1001, true}, {1, 2001, false}, {0, 1001, false}, {0, 3, true},
                 {2, 2006, true}, {2, 2003, false}, {5, 3, false},    {-1, 3, false}};
    for (const auto &c : cases) {
        sandbox.set_config("/system_mgr/mail/alert_mail_priority", c.threshold);
        sandbox.clear_commands();
        updateAlertToQOR(c.code, "");
        if (c.mailed)
            EXPECT_EQ(sandbox.wait_for("sendEmailAlerts.sh", 1).at(0).args(), Args{});
        else
            EXPECT_TRUE(sandbox.runs_of("sendEmailAlerts.sh").empty()) << c.threshold << " " << c.code;
    }
}

TEST_F(Recording, DebugModeTracesTheThresholdAndTheEmailDecision) {
    debug_on();
    sandbox.set_config("/system_mgr/mail/alert_mail_priority", 2);
    std::string out = stdout_of([] {
        updateAlertToQOR(3, "");
        updateAlertToQOR(2003, "");
    });
    // The threshold is traced before each decision. Code 2003 gets the filter's message because it
    // is turned down by code.
    EXPECT_EQ(out, "updateAlertToQOR alert_type 2 \nexecute sendEmailAlert.sh \n"
                   "updateAlertToQOR alert_type 2 \nNo Email notification for alertCode:2003\n");
}

// Memory running out at any allocation of a record leaves the file as it
// was, and running out for the new record says so on the console; every id
// registered for a record that was not kept is withdrawn. With enough
// memory the record is kept.
TEST_F(Recording, NoMemoryForTheRecordLeavesTheFileAlone) {
    // A record stored beforehand gives the failing attempts something they could damage, so an
    // unchanged file means more than an absent one.
    addAlertInfo(0, 1003, "");
    const std::string before = sandbox.read("/var/log/alert.xml");
    int failed = 0;
    bool reported = false;
    // The number of allocations that still succeed grows by one per round, so each allocation in
    // turn becomes the first to fail. The loop ends once the record is stored; 100 only bounds it.
    for (int successful = 0; successful < 100; ++successful) {
        sandbox.write("/dev/console", "");
        nasalert::testing::fail_allocations_after(successful);
        stdout_of([] { addAlertInfo(0, 3, "1"); });
        // Allocation has to work again before the checks below, which allocate memory themselves.
        nasalert::testing::fail_allocations_after(-1);
        if (stored().size() > 1)
            break;
        ++failed;
        EXPECT_EQ(sandbox.read("/var/log/alert.xml"), before) << successful;
        // Only some of the failure points lie in making the new record, so the message is required
        // of at least one round, not of each.
        reported = reported || sandbox.console().find("Can not get AlertXMLNode \n") != std::string::npos;
    }
    EXPECT_GT(failed, 0);
    EXPECT_TRUE(reported);
    std::multiset<int> codes;
    // Starts with every identifier issued and strikes out those of the stored records. What
    // remains must be exactly the set that was acknowledged.
    std::set<int> not_kept;
    for (int id = 1; id <= sandbox.last_issued_id(); ++id)
        not_kept.insert(id);
    for (const Stored &record : stored()) {
        codes.insert(record.code);
        not_kept.erase(record.id);
    }
    EXPECT_EQ(codes, (std::multiset<int>{3, 1003}));
    EXPECT_FALSE(not_kept.empty()) << "some attempt registered before it ran out";
    sandbox.wait_until_commands_end();
    std::vector<int> acknowledged = sandbox.acknowledged_ids();
    EXPECT_EQ(std::set<int>(acknowledged.begin(), acknowledged.end()), not_kept);
}

TEST_F(Recording, MergeDecisionComparesWithTheRightRecords) {
    addAlertInfo(0, 3, "A");
    addAlertInfo(0, 3, "B");
    AlertXMLList *list = initAlertXMLList();
    stdout_of([&] { readAlertXml("/var/log/alert.xml", list); });
    // The result is the record to merge into, and null asks for a new one. B was raised last and
    // stands at the head, so A is the record after it.
    EXPECT_EQ(isNeedToCreateNewNode(list, 3, "A"), list->head->next);
    EXPECT_EQ(isNeedToCreateNewNode(list, 3, "B"), list->head);
    EXPECT_EQ(isNeedToCreateNewNode(list, 3, "C"), nullptr);
    EXPECT_EQ(isNeedToCreateNewNode(list, 4, "A"), nullptr);   // no record of the code
    EXPECT_EQ(isNeedToCreateNewNode(list, 202, "A"), nullptr); // undefined code
    EXPECT_EQ(isNeedToCreateNewNode(nullptr, 3, "A"), nullptr);
    // The list belongs to the caller, and the records returned above point into it, so it is freed
    // after the last comparison.
    freeAlertXMLList(list);
}

// A direct caller gets the record that a raise with the same text would
// merge into: both the given text and the record's are taken in the form
// the file stores, so a list made in memory compares as one read back.
TEST_F(Recording, MergeDecisionComparesStoredForms) {
    addAlertInfo(0, 3, "bay1\x01");
    AlertXMLList *list = initAlertXMLList();
    stdout_of([&] { readAlertXml("/var/log/alert.xml", list); });
    // The file holds "bay1?", so the raw control byte matches once it is converted, and so does a
    // literal "?". Plain "bay1" is a different text.
    EXPECT_EQ(isNeedToCreateNewNode(list, 3, "bay1\x01"), list->head);
    EXPECT_EQ(isNeedToCreateNewNode(list, 3, "bay1?"), list->head);
    EXPECT_EQ(isNeedToCreateNewNode(list, 3, "bay1"), nullptr);
    freeAlertXMLList(list);

    // This list never went through the file, so its record still holds the raw byte. It matches
    // "bay2?" only because the record's own text is converted for the comparison too.
    List made = list_of({{0, 1, 3, 0, "bay2\x02", 1}});
    EXPECT_EQ(isNeedToCreateNewNode(made.get(), 3, "bay2\x02"), made->head);
    EXPECT_EQ(isNeedToCreateNewNode(made.get(), 3, "bay2?"), made->head);
    EXPECT_EQ(isNeedToCreateNewNode(made.get(), 3, "bay2"), nullptr);
}

} // namespace
} // namespace nasalert::test
