// The catalog checker: what it finds in a catalog file, where it says it
// is, and that every shipped catalog passes it.
#include "catalog_checker.h"
#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace checker = nasalert::catalog_checker;
using nasalert::test::Sandbox;

// Three codes: 1 without values, 3 with one, 209 with two.
checker::Definitions small_definitions() {
    return {{{1, 0}, {3, 1}, {209, 2}}, {{"SYS_COUNTS", 1}}, {"en_US", "fr_FR"}};
}

const std::string kValidAlerts = "0001 = A\r\n"
                                 "0001D = A happened.\r\n"
                                 "0003 = Bay %1\r\n"
                                 "0003D = The drive in bay %1 failed.\r\n"
                                 "0209 = Volume %1 at %2 percent\r\n"
                                 "0209D = Volume %1 has used %2 percent.\r\n";

// Findings as "LINE: MESSAGE".
std::vector<std::string> lines_of(const std::vector<checker::Finding> &findings) {
    std::vector<std::string> out;
    for (const checker::Finding &f : findings)
        out.push_back(std::to_string(f.line) + ": " + f.message);
    return out;
}

// Each expected entry is "LINE: part of the message", in order.
void expect_findings(const std::vector<checker::Finding> &findings,
                     const std::vector<std::string> &expected) {
    std::vector<std::string> found = lines_of(findings);
    // The sizes are compared first because the loop indexes both vectors together. ASSERT_EQ
    // leaves this helper but not the test that called it, so the cases that follow still run.
    ASSERT_EQ(found.size(), expected.size()) << testing::PrintToString(found);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The split is at the first ": ", so "1: bare line feed" gives "1: " and "bare line feed",
        // and a later colon stays part of the message. An expected entry therefore has to contain
        // ": ".
        std::string line = expected[i].substr(0, expected[i].find(": ") + 2);
        std::string part = expected[i].substr(line.size());
        EXPECT_EQ(found[i].substr(0, line.size()), line) << found[i];
        // A part of the message is enough, which lets a case name the words that matter: "not
        // valid UTF-8" matches without the number and value of the byte.
        EXPECT_NE(found[i].find(part), std::string::npos) << found[i] << " lacks: " << part;
    }
}

// One catalog given as bytes, with its line ends written out because they are checked too. An
// empty `expected` means that the catalog has to pass without a finding.
struct FileCase {
    const char *name;
    std::string content;
    std::vector<std::string> expected;
};

TEST(AlertCatalogCheck, ReportsEveryFaultWithItsLine) {
    const std::string v = kValidAlerts;
    // For cases that replace both lines of code 1. Cutting at "0003 =" rather than "0003" makes
    // the match the message line by its whole key.
    const std::string tail = v.substr(v.find("0003 =")); // lines 3 to 6
    const FileCase cases[] = {
        {"valid", v, {}},
        {"valid UTF-8 of several lengths", "0001 = é 日本 😀\r\n" + v.substr(v.find("0001D")), {}},
        {"placeholders reordered",
         "0001 = A\r\n0001D = B\r\n0003 = x\r\n0003D = %1\r\n0209 = %2 %1\r\n0209D = y\r\n",
         {}},
        {"bare line feed", "0001 = A\n" + v.substr(v.find("0001D")), {"1: bare line feed"}},
        {"no line end", v.substr(0, v.size() - 2), {"6: no line end"}},
        {"byte order mark", "\xEF\xBB\xBF" + v, {"1: byte order mark"}},
        {"invalid UTF-8",
         "0001 = caf\xC3(\r\n" + v.substr(v.find("0001D")),
         {"1: byte 11 (0xC3) is not valid UTF-8"}},
        {"overlong UTF-8", "0001 = \xC0\xAF\r\n" + v.substr(v.find("0001D")), {"1: not valid UTF-8"}},
        {"UTF-8 surrogate", "0001 = \xED\xA0\x80\r\n" + v.substr(v.find("0001D")), {"1: not valid UTF-8"}},
        {"cut UTF-8 sequence", "0001 = \xE6\x97\r\n" + v.substr(v.find("0001D")), {"1: not valid UTF-8"}},
        {"tab", "0001 = A\tB\r\n" + v.substr(v.find("0001D")), {"1: tab"}},
        {"control character", "0001 = A\x01\r\n" + v.substr(v.find("0001D")), {"1: control character 0x01"}},
        {"carriage return inside",
         "0001 = A\rB\r\n" + v.substr(v.find("0001D")),
         {"1: control character 0x0D"}},
        {"blank line", v + "\r\n", {"7: blank line"}},
        {"comment", "# English\r\n" + v, {"1: does not start with a key"}},
        {"LCD line", v + "0001 LCD = A\r\n", {"7: \" LCD = \""}},
        {"key too long", v + "0001000000000000 = A\r\n", {"7: longer than 15 bytes"}},
        {"no equals sign",
         "0001 A\r\n" + v.substr(v.find("0001D")),
         {"1: no equals sign after the key 0001", "0: code 1 has no message (a line 0001 = ...)"}},
        {"no text",
         "0001 =  \r\n" + v.substr(v.find("0001D")),
         {"1: the key 0001 has no text", "0: code 1 has no message"}},
        {"short key", v + "001 = A\r\n", {"7: the key 001 is neither four digits"}},
        {"lower-case d",
         "0001 = A\r\n0001d = B\r\n" + tail,
         {"2: the key 0001d is neither", "0: code 1 has no description (a line 0001D = ...)"}},
        {"undefined code", v + "0202 = A\r\n", {"7: no alert has the code 202"}},
        {"five digits", v + "00010 = A\r\n", {"7: the key 00010 is neither"}},
        {"repeated key", v + "0003 = Bay %1 again\r\n", {"7: the key 0003 was already given on line 3"}},
        {"placeholder beyond the values",
         "0001 = A\r\n0001D = B\r\n0003 = Bay %1 %3\r\n" + v.substr(v.find("0003D")),
         {"3: uses %3, but code 3 takes one value"}},
        {"placeholder in a code without values",
         "0001 = A %1\r\n" + v.substr(v.find("0001D")),
         {"1: uses %1, but code 1 takes no values"}},
        {"placeholder followed by a digit",
         "0001 = A\r\n0001D = B\r\n0003 = Bay %12\r\n" + v.substr(v.find("0003D")),
         {"3: \"%12\" is no placeholder"}},
        {"stray percent signs",
         "0001 = 50% %x %0\r\n" + v.substr(v.find("0001D")),
         {"1: percent sign that starts no placeholder", "1: percent sign", "1: percent sign"}},
        {"percent before a placeholder",
         "0001 = A\r\n0001D = B\r\n0003 = %%1\r\n" + v.substr(v.find("0003D")),
         {"3: percent sign that starts no placeholder"}},
        {"text of 512 bytes",
         "0001 = " + std::string(512, 'a') + "\r\n" + v.substr(v.find("0001D")),
         {"1: the text is 512 bytes long; filled texts hold at most 511"}},
        {"text of 511 bytes", "0001 = " + std::string(511, 'a') + "\r\n" + v.substr(v.find("0001D")), {}},
        {"line over 1023 bytes",
         "0001 = " + std::string(1015, 'a') + "\r\n" + v.substr(v.find("0001D")),
         {"1: the line is 1024 bytes long", "1: the text is 1015 bytes"}},
        {"missing lines",
         v.substr(0, v.find("0209D")),
         {"0: code 209 has no description (a line 0209D = ...)"}},
        {"a value no text shows",
         "0001 = A\r\n0001D = B\r\n0003 = x\r\n0003D = %1\r\n0209 = Volume %1\r\n0209D = Volume %1\r\n",
         {"6: code 209 has a value %2 that neither its message nor its description shows"}},
        {"empty file",
         "",
         {"0: the file is empty", "0: code 1 has no message", "0: code 1 has no description",
          "0: code 3 has no message", "0: code 3 has no description", "0: code 209 has no message",
          "0: code 209 has no description"}},
    };
    for (const FileCase &c : cases) {
        // The comparison happens in a shared helper, so without the trace a failure would not tell
        // which case it belongs to.
        SCOPED_TRACE(c.name);
        // The content is handed over as a string and the path serves to name the file. With no
        // English text passed, the catalog is judged on its own.
        expect_findings(
            checker::check_alert_catalog("en_US/alertmessages.txt", c.content, small_definitions()),
            c.expected);
    }
}

TEST(SystemCatalogCheck, ReportsEveryFaultWithItsLine) {
    const FileCase cases[] = {
        {"valid", "SYS_COUNTS = ( %1 counts )\r\n", {}},
        {"name in any case", "sys_counts = ( %1 counts )\r\n", {}},
        {"unknown name",
         "SYS_COUNTS = ( %1 counts )\r\nSYS_COUNT = x\r\n",
         {"2: no system text is named SYS_COUNT"}},
        {"missing", "", {"0: the file is empty", "0: there is no line for SYS_COUNTS"}},
        {"no text",
         "SYS_COUNTS =\r\n",
         {"1: the key SYS_COUNTS has no text", "0: there is no line for SYS_COUNTS"}},
        {"second value",
         "SYS_COUNTS = ( %1 counts, %2 )\r\n",
         {"1: uses %2, but SYS_COUNTS takes one value"}},
        {"repeated",
         "SYS_COUNTS = (%1)\r\nSys_Counts = [%1]\r\n",
         {"2: SYS_COUNTS was already given on line 1"}},
        {"bare line feed", "SYS_COUNTS = ( %1 counts )\n", {"1: bare line feed"}},
        {"LCD is plain text here", "SYS_COUNTS = ( %1 LCD = counts )\r\n", {}},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        expect_findings(
            checker::check_system_catalog("en_US/systemmessages.txt", c.content, small_definitions()),
            c.expected);
    }
}

// `content` is the translation under test and `english` the text it is compared with. The line
// numbers in `expected` are those of the translation.
struct ReferenceCase {
    const char *name;
    std::string english;
    std::string content;
    std::vector<std::string> expected;
};

TEST(ReferenceCheck, EveryTextKeepsThePlaceholdersOfItsEnglishText) {
    // Here 0209 shows %1 alone and its description shows both values, so the catalog is valid in
    // itself. A translation that adds %2 to 0209 is valid too, and just the comparison with this
    // text can object.
    const std::string fewer = "0001 = A\r\n0001D = A happened.\r\n0003 = Bay %1\r\n"
                              "0003D = Bay %1.\r\n0209 = Volume %1\r\n0209D = Volume %1 %2.\r\n";
    // What is compared is which placeholders a text uses, not their order: "%2 pour cent de %1"
    // matches "Volume %1 at %2 percent". The comparison goes key by key, so a dropped %1 in 0003
    // is reported although 0003D still shows it. In the last case the English file lacks several
    // keys, and those are not compared; its %7 is beyond the one value of code 3 but still counts
    // as a placeholder that the translation lacks.
    const ReferenceCase cases[] = {
        {"same placeholders, other order",
         kValidAlerts,
         "0001 = Un\r\n0001D = Deux.\r\n0003 = Baie %1\r\n0003D = Baie %1.\r\n0209 = %2 pour cent de %1\r\n"
         "0209D = Volume %1 : %2 pour cent.\r\n",
         {}},
        {"a placeholder dropped",
         kValidAlerts,
         "0001 = Un\r\n0001D = Deux.\r\n0003 = Baie\r\n0003D = Baie %1.\r\n0209 = Volume %1 %2\r\n"
         "0209D = Volume %1.\r\n",
         {"3: the key 0003 uses the placeholders none, the English text uses %1",
          "6: the key 0209D uses the placeholders %1, the English text uses %1, %2"}},
        {"a placeholder added",
         fewer,
         "0001 = Un\r\n0001D = Deux.\r\n0003 = Baie %1\r\n0003D = Baie %1.\r\n0209 = Volume %1 %2\r\n"
         "0209D = Volume %1 %2.\r\n",
         {"5: the key 0209 uses the placeholders %1, %2, the English text uses %1"}},
        {"faults of the English file are not reported",
         "0001 = A\n\r\n# x\r\n0003 = Bay %1 %7\r\n",
         "0001 = Un\r\n0001D = Deux.\r\n0003 = Baie %1\r\n0003D = Baie %1.\r\n0209 = %1 %2\r\n"
         "0209D = %1 %2\r\n",
         {"3: the key 0003 uses the placeholders %1, the English text uses %1, %7"}},
    };
    for (const ReferenceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The checker takes the address of a string_view, so the view needs a name and has to live
        // until the call returns.
        const std::string_view english = c.english;
        expect_findings(
            checker::check_alert_catalog("fr_FR/alertmessages.txt", c.content, small_definitions(), &english),
            c.expected);
    }
    // The comparison works the same way for system texts. Leaving out the count brings this one
    // finding and no other.
    const std::string_view system_english = "SYS_COUNTS = ( %1 counts )\r\n";
    expect_findings(checker::check_system_catalog("fr_FR/systemmessages.txt", "SYS_COUNTS = ( fois )\r\n",
                                                  small_definitions(), &system_english),
                    {"1: the key SYS_COUNTS uses the placeholders none, the English text uses %1"});
}

TEST(DirectoryCheck, ALocaleIsComparedWithTheEnglishBesideIt) {
    Sandbox sandbox;
    const std::string system = "SYS_COUNTS = ( %1 counts )\r\n";
    sandbox.write("/cat/en_US/alertmessages.txt", kValidAlerts);
    sandbox.write("/cat/en_US/systemmessages.txt", system);
    std::string french = kValidAlerts;
    french.replace(french.find("Bay %1\r\n"), 8, "Baie\r\n");
    sandbox.write("/cat/fr_FR/alertmessages.txt", french);
    sandbox.write("/cat/fr_FR/systemmessages.txt", system);
    // The content is valid, so a finding here can come from the directory name alone. The missing
    // systemmessages.txt is not reported for a directory that is no known locale.
    sandbox.write("/cat/xx_XX/alertmessages.txt", kValidAlerts);
    // A plain file beside the locale directories must bring no finding.
    sandbox.write("/cat/README.md", "guide");
    std::string root = sandbox.path("/cat");

    std::vector<checker::Finding> findings = checker::check_catalog_dir(root, small_definitions());
    // The count is asserted before the two elements are read. It also covers README.md and the
    // English catalog, which add nothing.
    ASSERT_EQ(findings.size(), 2u) << testing::PrintToString(lines_of(findings));
    EXPECT_EQ(findings[0].to_string(), root +
                                           "/fr_FR/alertmessages.txt:3: the key 0003 uses the placeholders "
                                           "none, the English text uses %1");
    EXPECT_EQ(findings[1].to_string(), root + "/xx_XX: is not the name of a locale the library loads");

    // A locale directory on its own is still compared with en_US.
    findings = checker::check_catalog_dir(root + "/fr_FR", small_definitions());
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].line, 3);
    EXPECT_TRUE(checker::check_catalog_dir(root + "/en_US", small_definitions()).empty());

    sandbox.remove("/cat/fr_FR/systemmessages.txt");
    findings = checker::check_locale(root + "/fr_FR", small_definitions());
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].to_string(),
              root + "/fr_FR/systemmessages.txt: the file is missing or cannot be read");
}

TEST(DirectoryCheck, ARootWithoutEnglishOrNoDirectoryIsReported) {
    Sandbox sandbox;
    // The locale has no alert file and the root no en_US, so two findings are due. The one about
    // the root comes first.
    sandbox.write("/cat/fr_FR/systemmessages.txt", "SYS_COUNTS = ( %1 fois )\r\n");
    std::vector<std::string> found =
        lines_of(checker::check_catalog_dir(sandbox.path("/cat"), small_definitions()));
    EXPECT_EQ(found,
              std::vector<std::string>({"0: the English catalog, the reference of every other, is missing",
                                        "0: the file is missing or cannot be read"}));
    sandbox.remove("/cat/fr_FR/systemmessages.txt");
    // std::filesystem::remove takes a directory only when it is empty, so the file in it has to go
    // first. What is left is an empty root, which still lacks its English catalog.
    std::filesystem::remove(sandbox.path("/cat/fr_FR"));
    found = lines_of(checker::check_catalog_dir(sandbox.path("/cat"), small_definitions()));
    EXPECT_EQ(found,
              std::vector<std::string>({"0: the English catalog, the reference of every other, is missing"}));
    EXPECT_EQ(lines_of(checker::check_catalog_dir(sandbox.path("/nowhere"), small_definitions())),
              std::vector<std::string>({"0: is not a directory"}));
}

TEST(LibraryDefinitions, AreTheTablesOfTheLibrary) {
    checker::Definitions definitions = checker::library_definitions();
    // An assertion, because front() on the next line needs a list that is not empty.
    ASSERT_EQ(definitions.codes.size(), static_cast<std::size_t>(NASALERT_ALERT_COUNT));
    EXPECT_EQ(definitions.codes.front().code, 1);
    // The codes that take six values are added up rather than overwritten, so a second such code
    // would change the total instead of going unnoticed.
    int six = 0;
    for (const checker::CodeDefinition &d : definitions.codes)
        six += d.param_count == 6 ? d.code : 0;
    EXPECT_EQ(six, 1122);
    ASSERT_EQ(definitions.system_texts.size(), 1u);
    EXPECT_EQ(definitions.system_texts[0].name, "SYS_COUNTS");
    EXPECT_EQ(definitions.system_texts[0].param_count, 1);
    // The languages are compared by number, and the first of them has to be the reference locale.
    ASSERT_EQ(definitions.locales.size(), static_cast<std::size_t>(NASALERT_LANGUAGE_COUNT));
    EXPECT_EQ(definitions.locales[0], "en_US");
}

// The catalogs are read from the source tree, not from an installed copy. The macro has to expand
// to a string literal, since it is joined to the path by the preprocessor's rules for adjacent
// literals.
const std::string kShipped = NASALERT_SOURCE_DIR "/data/strings";

TEST(ShippedCatalogs, EnglishIsCompleteAndPassesTheChecker) {
    std::vector<checker::Finding> findings =
        checker::check_locale(kShipped + "/en_US", checker::library_definitions());
    // ADD_FAILURE does not end the test, so one run lists every finding.
    for (const checker::Finding &f : findings)
        ADD_FAILURE() << f.to_string();
}

// Translations arrive one locale at a time: each catalog file that is
// there must pass, checked against English.
TEST(ShippedCatalogs, EveryShippedLocalePassesAgainstEnglish) {
    checker::Definitions definitions = checker::library_definitions();
    for (const std::string &locale : definitions.locales) {
        std::string dir = kShipped + "/" + locale;
        // The system file is required for each locale the library knows, while the alert file may
        // still be absent. English is included in this check but skipped below, as the test above
        // covers it.
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + checker::kSystemFileName)) << locale;
        if (locale == checker::kReferenceLocale)
            continue;
        // A finding is let through when both conditions hold: it says that the file is missing,
        // and the file is the alert catalog. A missing system file still fails. The message is
        // compared word for word, so a new wording in the checker has to be repeated here, or
        // locales without an alert file will fail.
        for (const checker::Finding &f : checker::check_locale(dir, definitions, kShipped + "/en_US"))
            if (f.message != "the file is missing or cannot be read" ||
                f.file != dir + "/" + checker::kAlertFileName)
                ADD_FAILURE() << f.to_string();
    }
}

} // namespace
