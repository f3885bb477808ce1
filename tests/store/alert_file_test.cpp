// The alert file: the saved document, parameters kept whole, the reader's
// conversions and walk, its messages, the commands that follow a write, the
// tools, and an unparsable file kept aside before it is replaced.
#include "host/testing.h"
#include "nasalert.h"
#include "store/alert_document.h"
#include "tests/support/alert_records.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

using nasalert::test::List;
using nasalert::test::list_of;
using nasalert::test::records_of;
using nasalert::test::Sandbox;
using nasalert::test::stdout_of;
using nasalert::test::Stored;

// Checks the alert file's writer and reader from both ends: exact text on disk against the records
// given, and records in memory against hand-written documents. The AlertFile fixture turns Stored
// values into a list, saves them through createAlertXml, and loads them through readAlertXml into
// a new list while catching what is printed. Paths are resolved inside a Sandbox, which also
// records the commands run and the console output. The last group depends on order: a read that
// finds the file unparsable decides what the next write does. The tools are called directly on
// local buffers and a small parsed document.
constexpr char kAlertFile[] = "/var/log/alert.xml";
// The whole copy command travels as one argument, spaces included; the tests compare it with a
// one-element argument list.
constexpr char kMirrorArgument[] = "cp -f /var/log/alert.xml /usr/local/config/.";

class AlertFile : public ::testing::Test {
  protected:
    // Passes on createAlertXml's own result, which the shell status test relies on. The temporary
    // list built from the records is released on return.
    int write(const std::vector<Stored> &records, const char *path = kAlertFile) {
        List list = list_of(records);
        return createAlertXml(path, list.get());
    }

    // The records read back, and what the reader printed.
    std::vector<Stored> read(std::string *printed = nullptr, const char *path = kAlertFile) {
        // A new list for each call, so the result holds what this file gave and nothing from an
        // earlier read.
        List list(initAlertXMLList());
        std::string out = stdout_of([&] { readAlertXml(path, list.get()); });
        if (printed != nullptr)
            *printed = out;
        // The records are copied out here because the list is released when the function returns.
        return records_of(list.get());
    }

    // Replaces the alert file with the given text, bypassing the writer, so the reader meets
    // documents that createAlertXml would not produce.
    std::vector<Stored> read_text(const std::string &document) {
        sandbox.write(kAlertFile, document);
        return read();
    }

    // The names in /var/log, so that a left-over temporary file shows.
    std::set<std::string> log_dir() const {
        // A set, because directory iteration has no fixed order and the tests compare the whole
        // directory content at once.
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(sandbox.path("/var/log")))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A member of the fixture, so each test starts with its own sandbox; files and recorded
    // commands do not carry over.
    Sandbox sandbox;
};

// ---- The saved document ----

TEST_F(AlertFile, SavesTheFormattedDocument) {
    // Quotes stay as they are in element text, while <, > and & become references. The count is
    // unsigned in memory but is written as a signed 32-bit number, so 4294967295 appears as -1. An
    // empty parameter gives a self-closed element rather than being left out.
    write({{3, 12, 1001, 1700000000, "vol 1,<x> & \"q\"", 2}, {-4, -1, 5, -7, "", 4294967295u}});
    EXPECT_EQ(sandbox.read(kAlertFile), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<config>\n"
                                        "  <item>\n"
                                        "    <customer>3</customer>\n"
                                        "    <alertID>12</alertID>\n"
                                        "    <alertCode>1001</alertCode>\n"
                                        "    <alertTime>1700000000</alertTime>\n"
                                        "    <parameter>vol 1,&lt;x&gt; &amp; \"q\"</parameter>\n"
                                        "    <counts>2</counts>\n"
                                        "  </item>\n"
                                        "  <item>\n"
                                        "    <customer>-4</customer>\n"
                                        "    <alertID>-1</alertID>\n"
                                        "    <alertCode>5</alertCode>\n"
                                        "    <alertTime>-7</alertTime>\n"
                                        "    <parameter/>\n"
                                        "    <counts>-1</counts>\n"
                                        "  </item>\n"
                                        "</config>\n");
}

TEST_F(AlertFile, EmptyListGivesAnEmptyRoot) {
    write({});
    EXPECT_EQ(sandbox.read(kAlertFile), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config/>\n");
    // The saved empty root must also read back as no records, not as one record filled with
    // defaults.
    EXPECT_TRUE(read().empty());
}

TEST_F(AlertFile, RecordsReadBackInOrderNumberedByPosition) {
    // The counts straddle the signed limit. 2147483648 survives only because it is written as
    // -2147483648 and converted back to unsigned on reading; written as a plain positive number it
    // would be held at 2147483647, as the counts_beyond_int32 case shows.
    std::vector<Stored> records = {{1, 10, 2001, 100, "a", 1},
                                   {INT32_MIN, INT32_MAX, 5, INT32_MIN, "b", 7},
                                   {0, 0, 1001, INT32_MAX, "c", 2147483647u},
                                   {0, 0, 1002, 0, "d", 2147483648u},
                                   {0, 0, 1003, 0, "e", 4294967295u}};
    write(records);
    List list(initAlertXMLList());
    readAlertXml(kAlertFile, list.get());
    EXPECT_EQ(records_of(list.get()), records);
    // The numbers come from the position in the list, starting at 0; the file has no element for
    // them.
    EXPECT_EQ(nasalert::test::seqs_of(list.get()), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Found by fuzzing: a count read from a negative text came back altered
// from a rewrite.
TEST_F(AlertFile, RewriteGivesBackEveryRecordAsItWasRead) {
    // Two records come from this text: the item, with stray text before its parameter, and the
    // sibling "other", which has no fields and so takes the defaults. The count -5 is held as
    // 4294967291 and must be written as -5 again; written unsigned it would come back as
    // 2147483647.
    sandbox.write(kAlertFile,
                  "<config><item>de><parameter>J</parameter><counts>-5</counts></item><other/></config>");
    List first(initAlertXMLList());
    stdout_of([&] { readAlertXml(kAlertFile, first.get()); });
    ASSERT_EQ(first->count, 2);
    createAlertXml(kAlertFile, first.get());
    List second(initAlertXMLList());
    readAlertXml(kAlertFile, second.get());
    // Compared with the first read, not with the original text: the rewrite may normalise the
    // document but must not change a record.
    EXPECT_EQ(records_of(second.get()), records_of(first.get()));
}

// ---- Parameters survive a write and a read byte for byte ----

class ParameterRoundTrip : public AlertFile, public ::testing::WithParamInterface<std::string> {};

TEST_P(ParameterRoundTrip, ReadsBackWhole) {
    const std::string &parameter = GetParam();
    // 1023 bytes is the most the file keeps of a parameter, so a longer value would be cut and
    // could not read back whole.
    ASSERT_LE(parameter.size(), 1023u);
    List list = list_of({{1, 2, 1001, 3, parameter, 1}});
    createAlertXml(kAlertFile, list.get());
    // The writer leaves the list it was given as it was.
    EXPECT_EQ(std::string(list->head->parameter), parameter);
    std::vector<Stored> back = read();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].parameter, parameter);
}

// Fills exactly the given number of bytes, cutting the last piece if needed. The two-byte
// character plus "&" makes 3 bytes, and 341 of them make 1023, so that case ends on a whole
// character.
std::string repeat(const std::string &piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += piece;
    out.resize(bytes);
    return out;
}

// The values aim at steps that could change text: blanks alone could be dropped as formatting, a
// bare carriage return would be turned into a newline by an XML parser unless written as a
// reference, and "&amp;" must be escaped again to stay literal. 1023 ampersands grow to 5115 bytes
// in the file, so the limit has to apply to the unescaped text.
INSTANTIATE_TEST_SUITE_P(Awkward, ParameterRoundTrip,
                         ::testing::Values("", "&", "<", ">", "\"", "'", "a&b", "a & b", "1 < 2 > 0",
                                           "vol,1,,3,", " ", "   ", "  lead and trail  ",
                                           "\ttab\tand\nline\n", "a\r\nb\r", "&amp;", "&#38;&lt;", "]]>",
                                           "<![CDATA[x]]>", "<item><counts>9</counts></item>",
                                           "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x94", std::string(300, '&'),
                                           "&" + std::string(299, 'x'), std::string(255, 'a') + "&",
                                           std::string(1023, '&'), repeat("&<> \",'x", 1023),
                                           repeat("a b,", 1023), repeat("\xc3\xa9&", 1023)));

// An alert file must stay parsable, so bytes that XML cannot carry (control
// characters, broken UTF-8) are stored as "?"; everything else is kept.
TEST_F(AlertFile, BytesXmlCannotHoldBecomeQuestionMarks) {
    // The literal is split because a hex escape takes in following hex digits: "\x01b" would be
    // one character. The byte c3 opens a two-byte sequence that "&" does not complete, so it alone
    // is replaced and the "&" stays. The byte 7f is allowed in XML and is kept.
    write({{1, 2, 1001, 3, std::string("a\x01") + "b\x1f" + "c\xff" + "d\xc3" + "&\x7f", 1}});
    std::vector<Stored> back = read();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].parameter, "a?b?c?d?&\x7f");
}

// The file holds at most 1023 bytes of a parameter, cut before a character
// that would not fit whole: a longer one given in a presented record reads
// back as that cut, and so does every rewrite of what was read.
TEST_F(AlertFile, LongParameterIsStoredCutAtAWholeCharacter) {
    // With 1022 bytes in front, one byte is left. The two-byte character would end at 1024, so the
    // cut falls at 1022; a plain "b" fills byte 1023 and the three-byte character after it goes.
    // In the last case the control byte becomes "?" and takes the last place.
    const std::string head(1022, 'a');
    struct {
        std::string given, stored;
    } cases[] = {
        {head + "\xc3\xa9"
                "bc",
         head},
        {head + "b\xe2\x82\xac", head + "b"},
        {head + "\x01\xf0\x9f\x94\x94", head + "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.size());
        // A presented list is used because its parameter field has room for more than 1023 bytes;
        // the longest case here is 1027.
        nasalert::test::InfoList list(initAlertInfoList());
        AlertInfoNode node;
        std::memset(&node, 0, sizeof node);
        node.alertCode = 3;
        ASSERT_LT(c.given.size(), sizeof node.parameter);
        // No terminator is copied; the cleared record supplies it, and the size check above leaves
        // at least one zero byte.
        std::memcpy(node.parameter, c.given.data(), c.given.size());
        insertAlertInfoNode(list.get(), &node);
        createAlertXmlByInfo(kAlertFile, list.get());
        // Looks in the file text itself, since a reader that cuts by itself would hide an overlong
        // parameter on disk.
        EXPECT_NE(sandbox.read(kAlertFile).find("<parameter>" + c.stored + "</parameter>"),
                  std::string::npos);
        // This list is kept for the rewrite below, while the calls to read() each load a list of
        // their own.
        List again(initAlertXMLList());
        readAlertXml(kAlertFile, again.get());
        ASSERT_EQ(read().size(), 1u);
        EXPECT_EQ(read()[0].parameter, c.stored);
        createAlertXml(kAlertFile, again.get());
        EXPECT_EQ(read()[0].parameter, c.stored);
    }
}

// ---- Reading ----

std::string item_file(const std::string &body) {
    // Wraps the body in a single item, so each conversion case yields exactly one record to
    // compare.
    return "<?xml version=\"1.0\"?>\n<config><item>" + body + "</item></config>\n";
}

// Holds the six fields in the order the writer uses; the other_order case reverses them to show
// that fields are found by name.
constexpr char kFullItem[] = "<customer>3</customer><alertID>4</alertID><alertCode>1001</alertCode>"
                             "<alertTime>5</alertTime><parameter>p</parameter><counts>6</counts>";

struct ReadCase {
    // Becomes part of the test's name, so it must be unique in the suite and made of letters,
    // digits and underscores.
    const char *name;
    std::string body;
    Stored expected;
};

class ReadConversion : public AlertFile, public ::testing::WithParamInterface<ReadCase> {};

// Goes through the file and readAlertXml rather than a conversion function, so field lookup and
// default values are covered too.
TEST_P(ReadConversion, ReadsAsStated) {
    std::vector<Stored> back = read_text(item_file(GetParam().body));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], GetParam().expected);
}

// Gives the count explicitly, so these cases vary the number's text alone and do not lean on the
// rule for a missing count.
std::string customer(const std::string &text) {
    return "<customer>" + text + "</customer><counts>1</counts>";
}

// Numbers are read as a leading decimal: blanks and a sign are accepted, reading stops at the
// first other character ("0x1F" gives 0), and values outside 32 bits are held at the nearest
// limit. A count that is missing or 0 becomes 1, while -1 wraps to 4294967295. When a field
// appears twice, the first one wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadConversion,
    ::testing::Values(
        ReadCase{"all_six", kFullItem, {3, 4, 1001, 5, "p", 6}},
        ReadCase{
            "other_order",
            "<counts>6</counts><parameter>p</parameter><alertTime>5</alertTime><alertCode>1001</alertCode>"
            "<alertID>4</alertID><customer>3</customer>",
            {3, 4, 1001, 5, "p", 6}},
        ReadCase{"empty_item", "", {0, 0, 0, 0, "", 1}},
        ReadCase{"counts_missing", "<alertCode>5</alertCode>", {0, 0, 5, 0, "", 1}},
        ReadCase{"counts_zero", "<counts>0</counts>", {0, 0, 0, 0, "", 1}},
        ReadCase{"counts_beyond_int32", "<counts>4294967295</counts>", {0, 0, 0, 0, "", 2147483647u}},
        ReadCase{"counts_negative", "<counts>-1</counts>", {0, 0, 0, 0, "", 4294967295u}},
        ReadCase{"letters_only", customer("abc"), {0, 0, 0, 0, "", 1}},
        ReadCase{"digits_then_letters", customer("12abc"), {12, 0, 0, 0, "", 1}},
        ReadCase{"blanks_and_sign", customer(" \n\t-7"), {-7, 0, 0, 0, "", 1}},
        ReadCase{"plus_sign", customer("+5"), {5, 0, 0, 0, "", 1}},
        ReadCase{"hex_is_not_read", customer("0x1F"), {0, 0, 0, 0, "", 1}},
        ReadCase{"above_range", customer("99999999999"), {INT32_MAX, 0, 0, 0, "", 1}},
        ReadCase{"below_range", customer("-99999999999"), {INT32_MIN, 0, 0, 0, "", 1}},
        ReadCase{"empty_number", customer(""), {0, 0, 0, 0, "", 1}},
        ReadCase{"references", "<parameter>&amp;&lt;&#65;&gt;</parameter>", {0, 0, 0, 0, "&<A>", 1}},
        ReadCase{"cdata", "<parameter><![CDATA[a<b&c]]></parameter>", {0, 0, 0, 0, "a<b&c", 1}},
        ReadCase{"long_parameter_cut",
                 "<parameter>" + std::string(1500, 'q') + "</parameter>",
                 {0, 0, 0, 0, std::string(1023, 'q'), 1}},
        ReadCase{"long_parameter_cut_between_characters",
                 "<parameter>" + std::string(1022, 'q') + "\xc3\xa9qq</parameter>",
                 {0, 0, 0, 0, std::string(1022, 'q'), 1}},
        ReadCase{"first_of_two", "<alertCode>7</alertCode><alertCode>8</alertCode>", {0, 0, 7, 0, "", 1}}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

struct WalkCase {
    const char *name;
    std::string document;
    // The alert codes expected, in document order; a sibling that has no code shows up as 0.
    std::vector<int> codes;
};

class ReadWalk : public AlertFile, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ReadWalk, ReadsTheSiblingsOfTheFirstItem) {
    std::vector<int> codes;
    for (const Stored &r : read_text(GetParam().document))
        codes.push_back(r.code);
    EXPECT_EQ(codes, GetParam().codes);
}

// The walk starts at the first element named item, whatever the root is called, and skips what
// comes before it. From there each sibling counts, even a comment, which gives the final 0 in {5,
// 7, 0}. The blanks of an indented file add no records: that case yields two codes, not five.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWalk,
    ::testing::Values(
        WalkCase{"other_root_name", "<alerts><item><alertCode>5</alertCode></item></alerts>", {5}},
        WalkCase{"indented",
                 "<config>\n  <item>\n    <alertCode>5</alertCode>\n  </item>\n  <item>\n"
                 "    <alertCode>6</alertCode>\n  </item>\n</config>\n",
                 {5, 6}},
        WalkCase{"starts_at_first_item",
                 "<config><alertCode>9</alertCode><item><alertCode>5</alertCode></item>"
                 "<item><alertCode>6</alertCode></item></config>",
                 {5, 6}},
        WalkCase{"any_sibling_is_a_record",
                 "<config><item><alertCode>5</alertCode></item><other><alertCode>7</alertCode></other>"
                 "<!-- note --></config>",
                 {5, 7, 0}},
        WalkCase{"no_item", "<config><other><alertCode>5</alertCode></other></config>", {}},
        WalkCase{"empty_root", "<config/>", {}}),
    [](const ::testing::TestParamInfo<WalkCase> &info) { return std::string(info.param.name); });

TEST_F(AlertFile, ReadAppendsToTheGivenList) {
    write({{0, 1, 2001, 0, "x", 1}, {0, 2, 5, 0, "y", 1}});
    // The held record already has number 0, so the two that are read must continue with 1 and 2
    // instead of starting again.
    List list = list_of({{0, 9, 1001, 0, "held", 1}});
    readAlertXml(kAlertFile, list.get());
    std::vector<Stored> got = records_of(list.get());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].parameter, "held");
    EXPECT_EQ(got[2].parameter, "y");
    EXPECT_EQ(nasalert::test::seqs_of(list.get()), (std::vector<int>{0, 1, 2}));
}

TEST_F(AlertFile, MissingFileIsReportedAndTheListKept) {
    List list = list_of({{0, 9, 1001, 0, "held", 1}});
    // A missing file has its own message, distinct from that of an unparsable one. The blank
    // before the newline is part of the expected text.
    std::string out = stdout_of([&] { readAlertXml("/var/log/none.xml", list.get()); });
    EXPECT_EQ(out, "read /var/log/none.xml not exist \n");
    EXPECT_EQ(list->count, 1);
}

// The review's file: 80 KB whose one 20 KB entity, referenced 20,000
// times, took a read to about 400 MB.
std::string expanding_document() {
    // Each reference takes 3 bytes, so 20,000 of them make 60,000 bytes beside the 20,000 of the
    // entity. Fully expanded they would stand for 20,000 times 20,000, or 400 million bytes.
    std::string refs;
    for (int i = 0; i < 20000; ++i)
        refs += "&e;";
    return "<!DOCTYPE config [<!ENTITY e \"" + std::string(20000, 'e') + "\">]><config><item><parameter>" +
           refs + "</parameter></item></config>";
}

// Entities are refused whatever they hold: no file the library writes
// declares any.
TEST_F(AlertFile, UnparsableFileIsReportedAndTheListKept) {
    // The first five texts are not well-formed documents. The rest are well formed and are refused
    // for the entity declaration alone, even when nothing refers to it or when it sits inside a
    // parameter entity.
    for (const std::string &text :
         {std::string(""), std::string("not xml"),
          std::string("<config><item><alertCode>5</alertCode></item>"),
          std::string("<config></item></config>"), std::string("<?xml version=\"1.0\"?>\n"),
          std::string("<!DOCTYPE config [<!ENTITY e \"x\">]><config><item><alertCode>5</alertCode>"
                      "<parameter>&e;</parameter></item></config>"),
          std::string("<!DOCTYPE config [<!ENTITY e \"x\">]><config/>"),
          std::string("<!DOCTYPE config [<!ENTITY % p \"<!ENTITY e 'x'>\">]><config/>"),
          expanding_document()}) {
        // Shortened because the last document is about 80 KB and would flood a failure message.
        SCOPED_TRACE(text.substr(0, 60));
        sandbox.write(kAlertFile, text);
        List list = list_of({{0, 9, 1001, 0, "held", 1}});
        std::string out = stdout_of([&] { readAlertXml(kAlertFile, list.get()); });
        EXPECT_EQ(out, "xmlDoc is NULL \n");
        EXPECT_EQ(list->count, 1);
    }
}

// The refusal depends on entity declarations, not on the document type itself: an element
// declaration or a bare type name still lets the record through.
TEST_F(AlertFile, DocumentTypeWithoutEntitiesIsRead) {
    EXPECT_EQ(read_text("<!DOCTYPE config [<!ELEMENT config ANY>]><config><item><alertCode>5</alertCode>"
                        "</item></config>")
                  .size(),
              1u);
    EXPECT_EQ(read_text("<!DOCTYPE config><config><item/></config>").size(), 1u);
}

TEST_F(AlertFile, ExhaustedMemoryDropsRecordsWithAMessageEach) {
    // The file is written, and the list created, before the fault is set, so the single allowed
    // allocation is left for the reader's first record.
    write({{0, 1, 5, 0, "", 1}, {0, 2, 6, 0, "", 1}, {0, 3, 7, 0, "", 1}});
    List list(initAlertXMLList());
    // One allocation succeeds and later ones fail: record 5 is kept, and records 6 and 7 each
    // print a message. The walk goes on after a failure instead of stopping.
    nasalert::testing::fail_allocations_after(1);
    std::string out = stdout_of([&] { readAlertXml(kAlertFile, list.get()); });
    // Switches the fault off before the checks, which allocate memory themselves.
    nasalert::testing::fail_allocations_after(-1);
    EXPECT_EQ(out, "Can not get AlertXMLNode \nCan not get AlertXMLNode \n");
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->head->alertCode, 5);
}

// ---- Commands after a write ----

TEST_F(AlertFile, WriteSyncsThenMirrorsTheAlertFile) {
    write({{0, 1, 5, 0, "x", 1}});
    std::vector<nasalert::test::Command> run = sandbox.commands();
    // The exact number matters: a write runs these two commands and no others, with sync first so
    // that the data is flushed before the copy is made.
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0].name(), "sync");
    EXPECT_TRUE(run[0].args().empty());
    EXPECT_EQ(run[1].name(), "access_mtd");
    EXPECT_EQ(run[1].args(), std::vector<std::string>{kMirrorArgument});
    // The copy must equal the new content, which shows that the alert file was already in place
    // when the mirror command ran.
    EXPECT_EQ(sandbox.read("/usr/local/config/alert.xml"), sandbox.read(kAlertFile));
}

TEST_F(AlertFile, MirrorAlwaysCopiesTheAlertFile) {
    // The path given to the writer does not reach the mirror command, which still names the fixed
    // alert file even though none exists here.
    write({{0, 1, 5, 0, "x", 1}}, "/tmp/other.xml");
    EXPECT_TRUE(sandbox.exists("/tmp/other.xml"));
    EXPECT_FALSE(sandbox.exists(kAlertFile));
    std::vector<nasalert::test::Command> mirror = sandbox.commands_named("access_mtd");
    ASSERT_EQ(mirror.size(), 1u);
    EXPECT_EQ(mirror[0].args(), std::vector<std::string>{kMirrorArgument});
}

TEST_F(AlertFile, ReturnsTheMirrorStatusAsAShellReportsIt) {
    EXPECT_EQ(write({}), 0);
    // Two different codes tell which status is returned: the mirror's 3 comes back as a wait
    // status, 3 << 8 or 768, and sync's 5 is dropped.
    Sandbox::set_standin("NASALERT_STANDIN_EXIT", "access_mtd=3,sync=5");
    EXPECT_EQ(write({}), 3 << 8);
    Sandbox::set_standin("NASALERT_STANDIN_EXIT", "");
    // With the command gone, the shell reports 127 for a command it cannot find, so the caller
    // sees 127 << 8, or 32512.
    sandbox.remove("/bin/access_mtd");
    EXPECT_EQ(write({}), 127 << 8);
}

TEST_F(AlertFile, LeavesNoTemporaryFiles) {
    for (int i = 0; i < 3; ++i)
        write({{0, i, 5, 0, std::string(i * 100, 'x'), 1}});
    // Compares the whole directory, so a leftover under whatever name fails the test.
    EXPECT_EQ(log_dir(), std::set<std::string>{"alert.xml"});
}

// When the XML library runs out of memory anywhere in a write, the file
// keeps its old content or holds the whole new one.
namespace xml_memory {
// The number of allocations still allowed; -1 means no limit.
int left = -1;
// Once the count reaches 0 it stays there, so each later request fails too until left is set
// again. This acts like memory that has run out, not like a single failed call.
bool take() {
    if (left == 0)
        return false;
    if (left > 0)
        --left;
    return true;
}
void *do_malloc(size_t n) {
    return take() ? std::malloc(n) : nullptr;
}
// A refused request leaves the old block untouched and still owned by the caller, as the standard
// realloc does.
void *do_realloc(void *p, size_t n) {
    return take() ? std::realloc(p, n) : nullptr;
}
char *do_strdup(const char *s) {
    return take() ? strdup(s) : nullptr;
}
void do_free(void *p) {
    std::free(p);
}
} // namespace xml_memory

TEST_F(AlertFile, XmlMemoryFailureKeepsOldOrNewFile) {
    // The library takes the free function first, then malloc, realloc and strdup. The hooks remain
    // installed after this test; with left at -1 they pass straight through to the standard
    // functions.
    ASSERT_EQ(xmlMemSetup(xml_memory::do_free, xml_memory::do_malloc, xml_memory::do_realloc,
                          xml_memory::do_strdup),
              0);
    std::vector<Stored> old_records = {{0, 1, 5, 0, "old", 1}};
    std::vector<Stored> new_records = {{0, 2, 6, 0, "new &", 2}, {0, 3, 2001, 0, "<new>", 3}};
    // The new records are saved once without faults to learn their exact text, then the old ones
    // are put back as the starting state.
    write(new_records);
    const std::string new_text = sandbox.read(kAlertFile);
    write(old_records);
    const std::string old_text = sandbox.read(kAlertFile);
    bool replaced = false;
    // Allows one more allocation on each round, so the failure moves through the write step by
    // step until the write has enough. A failed round must leave the old text, so the next round
    // starts from the same state. The bound of 5000 keeps a write that keeps failing from looping
    // forever.
    for (int n = 0; n < 5000 && !replaced; ++n) {
        xml_memory::left = n;
        write(new_records);
        // The limit is lifted before the file is examined, so it covers the write alone.
        xml_memory::left = -1;
        std::string now = sandbox.read(kAlertFile);
        ASSERT_TRUE(now == old_text || now == new_text) << "after " << n << " allocations:\n" << now;
        replaced = now == new_text;
    }
    // Without this check, a writer that failed at each limit would pass, since the old text is
    // accepted in the loop.
    EXPECT_TRUE(replaced);
    EXPECT_EQ(read(), new_records);
    // The aborted writes must also have removed their temporary files.
    EXPECT_EQ(log_dir(), std::set<std::string>{"alert.xml"});
}

// ---- Tools ----

struct ConvertCase {
    const char *name;
    std::string input;
    // Tells which result is expected: the buffer itself when the text was rewritten in place, or
    // null when it has no ampersand and stays as it was.
    bool changed;
    std::string output;
};

class ConvertXmlString : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertXmlString, EscapesOnlyTextsWithAnAmpersand) {
    const ConvertCase &c = GetParam();
    // Zero-filled and larger than the longest input of 300 bytes, so the copied text is terminated
    // and has room to grow.
    char text[1024] = {};
    std::memcpy(text, c.input.data(), c.input.size());
    char *result = convertXmlString(text);
    EXPECT_EQ(result, c.changed ? text : nullptr);
    EXPECT_EQ(std::string(text), c.output);
}

// A new piece is started only while fewer than 255 bytes are out, but a piece once started is
// written whole. "&amp;" and 250 letters make 255 and stop there; 254 letters still admit "&amp;",
// giving 259. The longest result is 5 + 249 + 6 = 260 bytes. The apostrophe is not escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertXmlString,
    ::testing::Values(
        ConvertCase{"empty", "", false, ""}, ConvertCase{"no_ampersand", "a <b> \"c\"", false, "a <b> \"c\""},
        ConvertCase{"ampersand_and_space", "a & b", true, "a &amp; b"},
        ConvertCase{"all_four", "&<>\"'", true, "&amp;&lt;&gt;&quot;'"},
        ConvertCase{"cut_at_255", "&" + std::string(299, 'x'), true, "&amp;" + std::string(250, 'x')},
        ConvertCase{"plain_255_then_ampersand", std::string(255, 'a') + "&", true, std::string(255, 'a')},
        ConvertCase{"last_piece_whole", std::string(254, 'a') + "&b", true, std::string(254, 'a') + "&amp;"},
        ConvertCase{"longest_output", "&" + std::string(249, 'a') + "\"zzz", true,
                    "&amp;" + std::string(249, 'a') + "&quot;"}),
    [](const ::testing::TestParamInfo<ConvertCase> &info) { return std::string(info.param.name); });

// The review's case was strdup("a&b&c"): a six-byte buffer that the
// unbounded escape wrote 14 bytes into. The bounded form stops before a
// piece that does not fit; with 261 bytes it is convertXmlString.
TEST(EscapeAmpersandText, WritesNothingPastTheBuffer) {
    const std::string longest = "&" + std::string(249, 'a') + "\"zzz";
    // The size counts the terminator. "a&amp;" has 6 characters and needs 7 bytes, so size 6
    // leaves "a". "a&amp;b&amp;" needs 13, so size 12 stops after "b". With 260 bytes the closing
    // "&quot;" does not fit, and with 261 it does.
    struct Case {
        std::string input;
        std::size_t size;
        std::string output;
    } cases[] = {
        {"a&b&c", 6, "a"},
        {"a&b&c", 12, "a&amp;b"},
        {"a&b&c", 13, "a&amp;b&amp;"},
        {"a&b&c", 14, "a&amp;b&amp;c"},
        {"&", 1, ""},
        {longest, 260, "&amp;" + std::string(249, 'a')},
        {longest, 261, "&amp;" + std::string(249, 'a') + "&quot;"},
    };
    constexpr std::size_t kGuard = 16;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 8) + " in " + std::to_string(c.size));
        // The area holds whichever is larger, the stated size or the input with its terminator,
        // because an input may be longer than the size allowed for the output. Guard bytes follow.
        std::vector<char> area(std::max(c.size, c.input.size() + 1) + kGuard, '#');
        std::memcpy(area.data(), c.input.c_str(), c.input.size() + 1);
        std::size_t size = c.size;
        EXPECT_EQ(nasalert::escape_ampersand_text(area.data(), size), area.data());
        EXPECT_EQ(std::string(area.data()), c.output);
        // Starts after the input's own bytes: between the stated size and the end of the input the
        // area holds original text, not "#".
        for (std::size_t at = std::max(size, c.input.size() + 1); at < area.size(); ++at)
            ASSERT_EQ(area[at], '#') << "written at " << at;
    }
    // Exactly as large as the longest result: 260 characters and the terminator. The input, 254
    // characters, fits before it grows.
    char exact[261];
    std::memcpy(exact, longest.c_str(), longest.size() + 1);
    EXPECT_EQ(convertXmlString(exact), exact);
    EXPECT_EQ(std::strlen(exact), sizeof exact - 1);
}

TEST(Lltoa, WritesPlainDecimal) {
    // INT64_MIN is the case that breaks a plain negation, since its positive value does not fit in
    // 64 signed bits.
    const std::pair<int64_t, const char *> cases[] = {{0, "0"},
                                                      {-1, "-1"},
                                                      {7, "7"},
                                                      {10, "10"},
                                                      {-10, "-10"},
                                                      {INT32_MIN, "-2147483648"},
                                                      {4294967295LL, "4294967295"},
                                                      {INT64_MAX, "9223372036854775807"},
                                                      {INT64_MIN, "-9223372036854775808"}};
    for (const auto &c : cases)
        EXPECT_STREQ(lltoa(c.first), c.second) << c.first;
    // The second call overwrites the first text, so a caller must use or copy the result before
    // calling again on the same thread. The loop above compares each result before the next call.
    EXPECT_EQ(lltoa(1), lltoa(2)); // one buffer for each thread
}

class SearchXmlChildren : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loose text stands first and there are two elements named "a", so the tests can tell the
        // first match from a later one and elements from other nodes.
        const char text[] = "<r>loose<a>abcdef</a><b>1</b><a>second</a></r>";
        // The array's size includes the terminator, which is not part of the document, hence the
        // minus one.
        doc = xmlReadMemory(text, sizeof text - 1, nullptr, nullptr, 0);
        ASSERT_NE(doc, nullptr);
        root = xmlDocGetRootElement(doc);
    }
    void TearDown() override { freeXmlMemory(doc); }
    xmlDocPtr doc = nullptr;
    // Points into doc and is released with it; it must not be freed on its own.
    xmlNodePtr root = nullptr;
};

TEST_F(SearchXmlChildren, CopiesTheFirstMatchCut) {
    char dest[8];
    // A known fill shows which bytes the search wrote.
    std::memset(dest, 'X', sizeof dest);
    // The size includes the terminator: with 4, "abcdef" is cut to "abc" and a zero, and the byte
    // after that keeps its fill.
    xmlNodePtr found = searchXmlChildren(root, "a", dest, 4);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(found->name)), "a");
    EXPECT_EQ(std::string(dest, 4), std::string("abc\0", 4));
    EXPECT_EQ(dest[4], 'X');
    // With no destination the call is a pure search, and it must return the same first match.
    EXPECT_EQ(searchXmlChildren(root, "a", nullptr, 0), found);
}

TEST_F(SearchXmlChildren, NoMatchClearsTheDestination) {
    char dest[8];
    std::memset(dest, 'X', sizeof dest);
    EXPECT_EQ(searchXmlChildren(root, "c", dest, sizeof dest), nullptr);
    // All eight bytes are cleared, not just the first, so no old content remains behind the
    // terminator.
    EXPECT_EQ(std::string(dest, sizeof dest), std::string(sizeof dest, '\0'));
}

TEST_F(SearchXmlChildren, ComparesNodesOfAnyKind) {
    char dest[16];
    // libxml2 gives text nodes the name "text", so a search for that name finds the loose text
    // although no such element exists.
    xmlNodePtr found = searchXmlChildren(root, "text", dest, sizeof dest);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, XML_TEXT_NODE);
    EXPECT_STREQ(dest, "loose");
}

// ---- An unparsable file is kept aside before a write replaces it ----

constexpr char kKept[] = "/var/log/alert.xml.unreadable";
// This notice goes to the console, while the reader's own messages go to standard output; the
// tests check the two separately.
constexpr char kKeptMessage[] = "Unreadable alert file kept as /var/log/alert.xml.unreadable \n";

TEST_F(AlertFile, UnparsableFileIsKeptAsideBeforeAWrite) {
    const std::string garbage = "<config><item><alertCode>5</alertCode>\x01 truncated";
    sandbox.write(kAlertFile, garbage);
    std::string printed;
    EXPECT_TRUE(read(&printed).empty());
    EXPECT_EQ(printed, "xmlDoc is NULL \n");
    // Reading alone makes no copy. It is the next write, which is about to replace the file, that
    // keeps it.
    EXPECT_FALSE(sandbox.exists(kKept));

    // The write must both save the old bytes unchanged and put a readable document in their place.
    write({{0, 1, 1001, 0, "new", 1}});
    EXPECT_EQ(sandbox.read(kKept), garbage);
    EXPECT_EQ(sandbox.console(), kKeptMessage);
    EXPECT_EQ(read(), (std::vector<Stored>{{0, 1, 1001, 0, "new", 1}}));
    EXPECT_EQ(log_dir(), (std::set<std::string>{"alert.xml", "alert.xml.unreadable"}));

    // Once kept, later writes leave it alone.
    write({});
    // The alert file was readable by now, so this write has nothing to keep: neither a second copy
    // nor a second message appears.
    EXPECT_EQ(sandbox.read(kKept), garbage);
    EXPECT_EQ(sandbox.console(), kKeptMessage);
}

// Each unparsable file gets a copy of its own, with the alert file's mode:
// the first name free of "<path>.unreadable", "<path>.unreadable.1", ...,
// whatever stands at a taken name (here a directory). No copy replaces
// another.
TEST_F(AlertFile, EveryUnparsableFileKeepsACopyOfItsOwn) {
    // Takes the name ending in .2 in advance, so the third broken file has to move on to .3.
    std::filesystem::create_directory(sandbox.path("/var/log/alert.xml.unreadable.2"));
    const struct {
        std::string garbage;
        unsigned mode;
        const char *kept;
    } files[] = {
        {"first broken file", 0600, kKept},
        {"second <broken> file", 0640, "/var/log/alert.xml.unreadable.1"},
        {"third <", 0644, "/var/log/alert.xml.unreadable.3"},
    };
    // Grows with each round because the console keeps its earlier output.
    std::string messages;
    for (const auto &f : files) {
        SCOPED_TRACE(f.kept);
        sandbox.write(kAlertFile, f.garbage);
        ::chmod(sandbox.path(kAlertFile).c_str(), f.mode);
        // The read comes first because its failed parse is what makes the next write keep the
        // file.
        read();
        write({{0, 1, 5, 0, "", 1}});
        messages += std::string("Unreadable alert file kept as ") + f.kept + " \n";
        EXPECT_EQ(sandbox.console(), messages);
        struct stat st = {};
        ASSERT_EQ(::stat(sandbox.path(f.kept).c_str(), &st), 0);
        // Masks off the file type, leaving the permission bits to compare with those set above.
        EXPECT_EQ(st.st_mode & 07777, f.mode);
    }
    // Checked after the last round, so a later copy that overwrote an earlier one would show.
    for (const auto &f : files)
        EXPECT_EQ(sandbox.read(f.kept), f.garbage) << f.kept;
    EXPECT_EQ(log_dir(), (std::set<std::string>{"alert.xml", "alert.xml.unreadable", "alert.xml.unreadable.1",
                                                "alert.xml.unreadable.2", "alert.xml.unreadable.3"}))
        << "no temporary is left";
}

// That the file is unparsable is what the reader found, whether or not it
// could also have the file's status: the next write still keeps it.
TEST_F(AlertFile, UnparsableFileIsKeptWhenItsStatusCannotBeHad) {
    const std::string garbage = "<config><item>cut";
    // The calls of a read of the same text elsewhere: the reader's last look
    // at the file is the one that follows the failed parse.
    sandbox.write("/var/log/probe.xml", garbage);
    // No fault is made here; the call serves to record the reader's file calls, so that the place
    // of the last status call can be found.
    nasalert::testing::fail_file_call(0, nasalert::testing::FileFault::none);
    read(nullptr, "/var/log/probe.xml");
    std::vector<std::string> calls = nasalert::testing::file_calls_made();
    sandbox.remove("/var/log/probe.xml");
    auto last_status = std::find(calls.rbegin(), calls.rend(), "fstat");
    ASSERT_NE(last_status, calls.rend());
    sandbox.write(kAlertFile, garbage);
    // Turns the reverse position into a place counted from 1. If the last fstat is the fourth of
    // five calls, the reverse search stops one step in, and 5 - 1 = 4.
    nasalert::testing::fail_file_call(static_cast<int>(calls.rend() - last_status),
                                      nasalert::testing::FileFault::eio);
    read();
    // Proves that the fault really struck; if the reader's calls changed, the test could otherwise
    // pass without testing anything.
    EXPECT_TRUE(nasalert::testing::file_fault_made());
    // Faults end before the write, which needs file calls of its own to make the copy.
    nasalert::testing::stop_file_faults();
    write({{0, 1, 5, 0, "", 1}});
    EXPECT_EQ(sandbox.read(kKept), garbage);
    EXPECT_EQ(sandbox.console(), kKeptMessage);
    EXPECT_EQ(read(), (std::vector<Stored>{{0, 1, 5, 0, "", 1}}));
}

// Another process replaced the unparsable file between this read and this
// write: what it wrote is not the unreadable file, so nothing is kept.
TEST_F(AlertFile, FileReplacedSinceTheReadIsNotKept) {
    sandbox.write(kAlertFile, "broken");
    read();
    // The path is the same but the file is new and readable, so a finding remembered by path alone
    // would wrongly set it aside.
    sandbox.write(kAlertFile, "<config><item><alertCode>6</alertCode></item></config>");
    write({{0, 1, 5, 0, "", 1}});
    EXPECT_FALSE(sandbox.exists(kKept));
    EXPECT_EQ(sandbox.console(), "");
}

TEST_F(AlertFile, ReadableOrMissingFileIsNotKept) {
    // The first read finds no file and the second finds a valid one; neither result may lead the
    // following write to keep a copy.
    read();
    write({{0, 1, 5, 0, "", 1}});
    read();
    write({});
    EXPECT_FALSE(sandbox.exists(kKept));
    EXPECT_EQ(sandbox.console(), "");
}

} // namespace
