// Message catalogs: the line rules of both catalog files, the choice of
// language, and the system text lookup.
#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using nasalert::test::Sandbox;

// Checks what loading a catalog does to the library's global tables. A test puts catalog files
// into a Sandbox, calls readAlertInfoFromFile or readSystemMsgFromFile with a language index, then
// reads alert_table or system_txt and the captured console text. Because loads change the tables
// in place and leave unnamed texts alone, tests that look for "untouched" first store a known text
// there. The files must be written before the load that is to read them.
AlertDefinition &definition(int code) {
    int row = findThelertCodeInTable(code);
    EXPECT_GE(row, 0) << code;
    // EXPECT_GE does not end the test, so an undefined code falls back to row 0 rather than
    // indexing the table with -1.
    return alert_table[row < 0 ? 0 : row];
}

// Storing a marker such as "old" tells a text that was left alone from one that was emptied: "1001
// =" leaves "", a skipped line leaves "old".
void set_texts(int code, const char *message, const char *description) {
    std::strcpy(definition(code).message, message);
    std::strcpy(definition(code).description, description);
}

// The code is the row to inspect, not always the one the line names: the "0202" case looks at 1001
// to see that the line did not land there.
struct AlertLineCase {
    const char *name;
    std::string line;
    int code;            // the definition to look at
    const char *message; // expected afterwards ("old" when untouched)
    const char *description;
};

TEST(AlertCatalogLines, EachLineSetsOrLeavesTheTextsItsKeyNames) {
    // Tab rule in numbers: a last tab with at most one byte after it is cut together with that
    // byte, so "a\tb\tc" becomes "a\tb", while "a\tbc" has two bytes after the tab and stays
    // whole. LCD with a blank on both sides drops the line wherever it stands. A bare key without
    // an equals sign still empties the message.
    const AlertLineCase cases[] = {
        {"message, CR LF", "1001 = Volume degraded\r\n", 1001, "Volume degraded", "old"},
        {"message, bare LF keeps every byte", "1001 = Volume degraded\n", 1001, "Volume degraded", "old"},
        {"last line without line end", "1001 = Volume degraded", 1001, "Volume degraded", "old"},
        {"no blanks around the equals sign", "1001=Volume\r\n", 1001, "Volume", "old"},
        {"white space after the equals sign skipped", "1001 =  \t Volume\r\n", 1001, "Volume", "old"},
        {"inner white space kept", "1001 = a  b \r\n", 1001, "a  b ", "old"},
        {"leading zeros name a low code", "0003 = Bay %1\r\n", 3, "Bay %1", "old"},
        {"description, D", "1001D = Details\r\n", 1001, "old", "Details"},
        {"description, any fifth letter", "1001x = Details\r\n", 1001, "old", "Details"},
        {"five digits name no code", "10010 = x\r\n", 1001, "old", "old"},
        {"key starting with a letter", "A001 = x\r\n", 1001, "old", "old"},
        {"undefined four-digit code", "0202 = x\r\n", 1001, "old", "old"},
        {"three-byte key", "100 = x\r\n", 1001, "old", "old"},
        {"sixteen key bytes", "1001000000000000 = x\r\n", 1001, "old", "old"},
        {"fifteen key bytes", "100100000000000 = x\r\n", 1001, "old", "old"},
        {"no key in the first column", " 1001 = x\r\n", 1001, "old", "old"},
        {"LCD line skipped whole", "1001 LCD = Volume\r\n", 1001, "old", "old"},
        {"LCD inside the text", "1001 = a LCD = b\r\n", 1001, "old", "old"},
        {"LCD without blanks is text", "1001 = a LCD=b\r\n", 1001, "a LCD=b", "old"},
        {"nothing after the equals sign", "1001 =\r\n", 1001, "", "old"},
        {"only blanks after the equals sign", "1001 =   \r\n", 1001, "", "old"},
        {"no equals sign", "1001\r\n", 1001, "", "old"},
        {"text without equals sign", "1001 Volume\r\n", 1001, "", "old"},
        {"tab and one byte cut", "1001 = Volume\tX\r\n", 1001, "Volume", "old"},
        {"tab and one byte cut, bare LF", "1001 = Volume\tX\n", 1001, "Volume", "old"},
        {"cut at the last tab", "1001 = a\tb\tc\r\n", 1001, "a\tb", "old"},
        {"trailing tab is the last tab", "1001 = a\tb\t\t\r\n", 1001, "a\tb\t", "old"},
        {"tab in the middle kept", "1001 = a\tbc\r\n", 1001, "a\tbc", "old"},
        {"CR inside the text kept", "1001 = a\rb\r\n", 1001, "a\rb", "old"},
        {"only the last CR dropped", "1001 = ab\r\r\n", 1001, "ab\r", "old"},
    };
    for (const AlertLineCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        // Both texts are set again for every case, since a row keeps whatever the previous case
        // loaded.
        set_texts(c.code, "old", "old");
        sandbox.write_catalog("en_US", c.line);
        readAlertInfoFromFile(0);
        EXPECT_STREQ(definition(c.code).message, c.message);
        EXPECT_STREQ(definition(c.code).description, c.description);
        // Lines that name nothing are passed over silently; malformed input gives no console
        // message.
        EXPECT_EQ(sandbox.console(), "");
    }
}

TEST(AlertCatalogLines, LinesAreIndependentAndTheLastOneWins) {
    Sandbox sandbox;
    set_texts(1002, "old", "old");
    // The short texts follow a longer line on purpose: bytes left over from "A very long first
    // text" would show up behind "Bb" or "C". The blank line and the "#" line have no usable key
    // and change nothing.
    sandbox.write_catalog("en_US", "1001 = A very long first text\r\n"
                                   "1002 = Bb\r\n"
                                   "\r\n"
                                   "# comment\r\n"
                                   "1002D = first\r\n"
                                   "1002D = second\r\n"
                                   "1001 = C\r\n");
    readAlertInfoFromFile(0);
    EXPECT_STREQ(definition(1001).message, "C");
    EXPECT_STREQ(definition(1002).message, "Bb");
    EXPECT_STREQ(definition(1002).description, "second");
}

TEST(AlertCatalogLines, ALongLineIsReadInPiecesOf1023Bytes) {
    // The first piece is "1001 = " and 1016 bytes of text; the second piece
    // begins with a key of its own.
    Sandbox sandbox;
    set_texts(1002, "old", "old");
    // The first line's 7 + 1016 = 1023 bytes fill one piece exactly, so "1002 = Next" opens the
    // second. The 1003 line has 7 + 1100 bytes before its line end, which leaves 84 letters for a
    // further piece.
    sandbox.write_catalog("en_US", "1001 = " + std::string(1016, 'a') + "1002 = Next\r\n" +
                                       "1003 = " + std::string(1100, 'b') + "\r\n");
    readAlertInfoFromFile(0);
    EXPECT_EQ(std::string(definition(1001).message), std::string(1016, 'a'));
    EXPECT_STREQ(definition(1002).message, "Next");
    // 1003's text is cut to its first piece; the rest starts with no key
    // of four or five bytes and is ignored.
    EXPECT_EQ(std::string(definition(1003).message), std::string(1016, 'b'));
}

TEST(AlertCatalogLoad, MissingFileReportsItsPathAndChangesNothing) {
    Sandbox sandbox;
    set_texts(1001, "old", "old");
    readAlertInfoFromFile(0);
    // The reported path is the plain absolute one, and the blank before the newline belongs to the
    // expected text.
    EXPECT_EQ(sandbox.console(), "Can not read /etc/nas/strings/en_US/alertmessages.txt \n");
    EXPECT_STREQ(definition(1001).message, "old");
    EXPECT_STREQ(definition(1001).description, "old");
}

TEST(SystemCatalogLoad, MissingFileReportsItsPathAndChangesNothing) {
    Sandbox sandbox;
    // Index 3 is de_DE, so the reported path also shows that the language was resolved before the
    // file was opened.
    readSystemMsgFromFile(3);
    EXPECT_EQ(sandbox.console(), "Can not read /etc/nas/strings/de_DE/systemmessages.txt \n");
    EXPECT_STREQ(getSystemInfoText("SYS_COUNTS"), "( %1 counts )");
}

// The stored setting matters only for index -1: {0, 8} loads en_US although the store says 8,
// while {-1, 8} loads ja_JP.
struct LanguageCase {
    int index;
    int configured;     // "/language" in the store
    const char *loaded; // the locale whose texts arrive
    const char *alert_message;
    const char *system_message;
};

TEST(CatalogLanguage, UnknownIndexesFallBackToEnglishWithAMessage) {
    // Valid indexes run from 0 to 17. Another index, such as 18 or -7, goes straight to English
    // without consulting the store. With -1 the stored value is checked in turn, and the message
    // names that value: {-1, 18} reports 18, not -1. The two loaders word the same fallback
    // differently, "ENGLISH" against "en_US", hence two expected messages.
    const LanguageCase cases[] = {
        {0, 8, "en_US", "", ""},
        {8, 0, "ja_JP", "", ""},
        {17, 0, "tr_TR", "", ""},
        {-1, 8, "ja_JP", "", ""},
        {-1, 0, "en_US", "", ""},
        {18, 0, "en_US", "Unknown languag code:18   Use ENGLISH as default\n",
         "Unknown languag code:18   Use en_US as default\n"},
        {99, 0, "en_US", "Unknown languag code:99   Use ENGLISH as default\n",
         "Unknown languag code:99   Use en_US as default\n"},
        {-7, 8, "en_US", "Unknown languag code:-7   Use ENGLISH as default\n",
         "Unknown languag code:-7   Use en_US as default\n"},
        {-1, -1, "en_US", "Unknown languag code:-1   Use ENGLISH as default\n",
         "Unknown languag code:-1   Use en_US as default\n"},
        {-1, 18, "en_US", "Unknown languag code:18   Use ENGLISH as default\n",
         "Unknown languag code:18   Use en_US as default\n"},
    };
    for (const LanguageCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", store " << c.configured);
        Sandbox sandbox;
        sandbox.set_config("/language", c.configured);
        // Each catalog's text is its own locale name, so the loaded text tells which directory was
        // read.
        for (const char *locale : {"en_US", "ja_JP", "tr_TR"})
            sandbox.write_catalog(locale, std::string("1001 = ") + locale + "\r\n",
                                  std::string("SYS_COUNTS = ") + locale + "\r\n");
        readAlertInfoFromFile(c.index);
        EXPECT_STREQ(definition(1001).message, c.loaded);
        EXPECT_EQ(sandbox.console(), c.alert_message);
        // Empties the console so that the second loader's message is compared alone, without the
        // first one's.
        sandbox.write("/dev/console", "");
        readSystemMsgFromFile(c.index);
        EXPECT_STREQ(getSystemInfoText("SYS_COUNTS"), c.loaded);
        EXPECT_EQ(sandbox.console(), c.system_message);
    }
}

TEST(CatalogLanguage, EveryLocaleHasItsOwnDirectory) {
    const char *expected[] = {"en_US", "fr_FR", "it_IT", "de_DE", "es_ES", "zh_CN",
                              "zh_TW", "ko_KR", "ja_JP", "ru_RU", "pt_BR", "cs_CZ",
                              "nl_NL", "hu_HU", "nb_NO", "pl_PL", "sv_SE", "tr_TR"};
    // One sandbox serves all languages, so earlier catalogs stay on disk; an index resolved to one
    // of those would load its text and fail the comparison.
    Sandbox sandbox;
    for (int i = 0; i < NASALERT_LANGUAGE_COUNT; ++i) {
        // Stops the test at a wrong table entry, because the catalog below is written under the
        // expected name and the load would look elsewhere.
        ASSERT_STREQ(lang_mapping[i], expected[i]);
        sandbox.write_catalog(expected[i], std::string("1001 = text of ") + expected[i] + "\r\n");
        readAlertInfoFromFile(i);
        EXPECT_EQ(std::string(definition(1001).message), std::string("text of ") + expected[i]);
    }
}

TEST(CatalogLanguage, ALaterLoadOverwritesOnlyTheTextsItsFileNames) {
    Sandbox sandbox;
    sandbox.write_catalog("fr_FR", "1001 = Volume dégradé\r\n1002 = Interface en panne\r\n");
    sandbox.write_catalog("en_US", "1001 = Volume degraded\r\n");
    // French goes first so that the English load has something to overwrite. English names only
    // 1001, so 1002 keeps its French text: a load does not clear the table beforehand.
    readAlertInfoFromFile(1);
    readAlertInfoFromFile(0);
    EXPECT_STREQ(definition(1001).message, "Volume degraded");
    EXPECT_STREQ(definition(1002).message, "Interface en panne");
    EXPECT_STREQ(definition(1003).message, "");
}

// An expected "( %1 counts )" means that the line had no effect, as this is the text stored before
// each load.
struct SystemLineCase {
    const char *name;
    const char *line;
    const char *expected;
};

TEST(SystemCatalogLines, TheCountTextIsReplacedByANonEmptyValue) {
    // These rules differ from the alert catalog's: every CR goes, tabs and LCD stay, and an empty
    // value keeps the old text instead of clearing it. "SYS_COUNTS = \r\r\n" is empty once its CRs
    // are removed, so it counts as no value.
    const SystemLineCase cases[] = {
        {"exact name", "SYS_COUNTS = (%1 times)\r\n", "(%1 times)"},
        {"lower case name", "sys_counts = (%1 times)\r\n", "(%1 times)"},
        {"bare LF keeps the last byte", "Sys_Counts=[%1]\n", "[%1]"},
        {"every CR removed", "SYS_COUNTS = a\rb\r\n", "ab"},
        {"tab not cut", "SYS_COUNTS = a\tb\r\n", "a\tb"},
        {"LCD is plain text here", "SYS_COUNTS = x LCD = y\r\n", "x LCD = y"},
        {"no value", "SYS_COUNTS =\r\n", "( %1 counts )"},
        {"only a CR as value", "SYS_COUNTS = \r\r\n", "( %1 counts )"},
        {"no equals sign", "SYS_COUNTS\r\n", "( %1 counts )"},
        {"unknown name", "SYS_COUNT = x\r\n", "( %1 counts )"},
        {"name longer than 31 bytes", "SYS_COUNTS_AAAAAAAAAAAAAAAAAAAAAA = x\r\n", "( %1 counts )"},
        {"not in the first column", " SYS_COUNTS = x\r\n", "( %1 counts )"},
    };
    for (const SystemLineCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        // Puts the built-in text back, since the table still holds what the previous case loaded.
        std::strcpy(system_txt[0].text, "( %1 counts )");
        sandbox.write("/etc/nas/strings/en_US/systemmessages.txt", c.line);
        readSystemMsgFromFile(0);
        EXPECT_STREQ(system_txt[0].text, c.expected);
        // The row without a name must stay nameless: an unknown name such as SYS_COUNT is dropped,
        // not added as a new row.
        EXPECT_EQ(system_txt[1].name, nullptr);
    }
}

TEST(SystemTextLookup, NamesMatchRegardlessOfCase) {
    EXPECT_STREQ(system_txt[0].name, "SYS_COUNTS");
    for (const char *name : {"SYS_COUNTS", "sys_counts", "Sys_CountS"})
        EXPECT_EQ(getSystemInfoText(name), system_txt[0].text) << name;
    // The near misses, one letter short, one blank too many, empty, or only the tail, show that
    // the whole name has to match.
    for (const char *name : {"SYS_COUNT", "SYS_COUNTS ", "", "COUNTS"})
        EXPECT_EQ(getSystemInfoText(name), nullptr) << name;
    // The reference shows what the latest load put into the table.
    Sandbox sandbox;
    // The pointer is fetched before the load and read again after it, so the load has to write
    // into the same array; a caller holding this pointer sees the text change.
    char *text = getSystemInfoText("SYS_COUNTS");
    EXPECT_STREQ(text, "( %1 counts )");
    sandbox.write("/etc/nas/strings/en_US/systemmessages.txt", "SYS_COUNTS = (%1x)\r\n");
    readSystemMsgFromFile(0);
    EXPECT_STREQ(text, "(%1x)");
}

TEST(ShippedCatalogs, EnglishGivesEveryCodeAMessageAndADescription) {
    Sandbox sandbox;
    sandbox.install_shipped_catalogs();
    readAlertInfoFromFile(0);
    readSystemMsgFromFile(0);
    // An empty console shows that both files were found, so an empty text further down means a
    // line missing from the catalog.
    EXPECT_EQ(sandbox.console(), "");
    for (const AlertDefinition &row : alert_table) {
        std::string message = row.message, description = row.description;
        EXPECT_FALSE(message.empty()) << row.code;
        EXPECT_FALSE(description.empty()) << row.code;
        // A CR, LF or tab here would be a leftover of the line end or of a tab that the cutting
        // rule did not remove.
        EXPECT_EQ(message.find_first_of("\r\n\t"), std::string::npos) << row.code;
        EXPECT_EQ(description.find_first_of("\r\n\t"), std::string::npos) << row.code;
    }
    EXPECT_STREQ(getSystemInfoText("SYS_COUNTS"), "( %1 counts )");
}

} // namespace
