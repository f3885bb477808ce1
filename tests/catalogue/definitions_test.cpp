// The alert definition table: its lookup and the facts that other parts of
// the library rely on.
#include "catalogue/definitions.h"
#include "nasalert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Pins down the built-in rows of alert_table and the lookups over them. One group of tests calls
// findThelertCodeInTable with known, undefined and altered codes; the others walk the table and
// collect the rows that break a general pattern, then compare that set with the exact exceptions
// expected. Adding or changing a row therefore usually means updating an expected set here as
// well.
TEST(DefinitionLookup, FindsPositionsAndRejectsUndefinedCodes) {
    // Code 2103 sits in the last row, behind higher codes, so the table is not sorted and a binary
    // search would miss rows.
    const std::pair<int, int> cases[] = {{1, 0},    {1122, 39}, {2103, 100}, {0, -1},   {-1, -1},
                                         {202, -1}, {1000, -1}, {2000, -1},  {3000, -1}};
    for (auto [code, position] : cases)
        EXPECT_EQ(findThelertCodeInTable(code), position) << "code " << code;
}

TEST(DefinitionLookup, EveryRowIsFoundAtItsOwnPosition) {
    // A code present twice would fail here, because the lookup can give only one position for it.
    for (int row = 0; row < NASALERT_ALERT_COUNT; ++row)
        EXPECT_EQ(findThelertCodeInTable(alert_table[row].code), row) << "row " << row;
}

TEST(DefinitionLookup, ScansEveryRowAndIgnoresTheTexts) {
    // A row whose code is 0 does not end the scan.
    alert_table[50].code = 0;
    EXPECT_EQ(findThelertCodeInTable(2103), 100);
    // 0 is compared like any other code, so it is found now that row 50 carries it, whereas the
    // built-in table has no such row.
    EXPECT_EQ(findThelertCodeInTable(0), 50);
}

// Every code lies in one of the three bands, which the thousands of the code
// name: 0 critical, 1 warning, 2 info.
TEST(DefinitionTable, EveryCodeLiesInOneOfTheThreeBands) {
    for (const AlertDefinition &row : alert_table) {
        EXPECT_GE(row.code, 1);
        EXPECT_LE(row.code, 2505);
    }
    // The pairs sit on both sides of each boundary: 999 is still band 0 and 1000 is already band
    // 1.
    const std::pair<int, int> edges[] = {{1, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 2}, {2505, 2}};
    for (auto [code, band] : edges)
        EXPECT_EQ(nasalert::severity_band(code), band) << code;
}

TEST(DefinitionTable, SixteenPrioritiesDifferFromTheirBand) {
    // Maps each code to its actual priority. 209 lies in band 0 but has priority 2, and 1036 lies
    // in band 1 but has priority 0.
    const std::map<int, int> expected = {{20, 2},   {209, 2},  {210, 2},  {215, 2},  {216, 2},  {1020, 2},
                                         {1033, 2}, {1038, 2}, {1039, 2}, {1402, 2}, {1403, 2}, {22, 1},
                                         {2002, 1}, {2028, 1}, {2200, 1}, {1036, 0}};
    std::map<int, int> found;
    for (const AlertDefinition &row : alert_table) {
        ASSERT_GE(row.priority, 0);
        ASSERT_LE(row.priority, 2);
        if (row.priority != nasalert::severity_band(row.code))
            found[row.code] = row.priority;
    }
    // Comparing whole maps catches a new exception as well as one that has disappeared.
    EXPECT_EQ(found, expected);
}

TEST(DefinitionTable, TextsAreEmptyBeforeAnyCatalogLoad) {
    for (const AlertDefinition &row : alert_table) {
        EXPECT_STREQ(row.message, "") << row.code;
        EXPECT_STREQ(row.description, "") << row.code;
    }
}

TEST(DefinitionTable, OnlyCodes1And2AskForTheRepeatCountSuffix) {
    std::set<int> suffixed;
    for (const AlertDefinition &row : alert_table) {
        // Only the two lowest flag bits may be set; the bit of value 2 marks the suffix, so flags
        // 3 means both bits.
        EXPECT_EQ(row.flags & ~3u, 0u) << row.code;
        if (row.flags & 2u)
            suffixed.insert(row.code);
    }
    EXPECT_EQ(suffixed, (std::set<int>{1, 2}));
    EXPECT_EQ(alert_table[0].flags, 3u);
    EXPECT_EQ(alert_table[1].flags, 3u);
}

TEST(DefinitionTable, ParameterCountsLogTagsAndAuxCounts) {
    const std::set<std::string> tags = {"SYSTEM", "DISK", "FAN", "USB", "SAMBA", "MTP", "OTHER", ""};
    std::set<int> six, untagged;
    for (const AlertDefinition &row : alert_table) {
        EXPECT_GE(row.paramCount, 0);
        EXPECT_LE(row.paramCount, 6);
        if (row.paramCount == 6)
            six.insert(row.code);
        // Must come before the tag is turned into a string, which reads up to the NUL.
        ASSERT_NE(std::memchr(row.logTag, '\0', sizeof row.logTag), nullptr);
        EXPECT_EQ(tags.count(row.logTag), 1u) << row.code;
        if (row.logTag[0] == '\0')
            untagged.insert(row.code);
        // auxCount is either unused or repeats the parameter count, as in the row of code 209 with
        // 2 and 2.
        EXPECT_TRUE(row.auxCount == 0 || row.auxCount == row.paramCount) << row.code;
        EXPECT_LE(row.auxCount, 2);
    }
    EXPECT_EQ(six, std::set<int>{1122});
    EXPECT_EQ(untagged, (std::set<int>{1103, 2103}));
}

TEST(DefinitionTable, FindDefinitionGivesTheRowOrNull) {
    AlertDefinition *definition = nasalert::find_definition(1036);
    ASSERT_NE(definition, nullptr);
    // The result points into the table itself, not at a copy, so a write through it changes the
    // row for everyone.
    EXPECT_EQ(definition, &alert_table[34]);
    EXPECT_EQ(definition->priority, 0);
    EXPECT_EQ(nasalert::find_definition(202), nullptr);
}

} // namespace
