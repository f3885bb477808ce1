// Parameter substitution: the split into the parameter list, the %1 to %9
// placeholders, the 511-byte limit, the SNMP formats and the description
// slots, with the traces of debug mode.
#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using nasalert::test::stdout_of;

// An output area bigger than any fill, with a sentinel beyond what a fill
// may touch.
struct Area {
    std::vector<char> bytes = std::vector<char>(4096, '#');
    char *data() { return bytes.data(); }
    std::string text() const { return bytes.data(); }
    bool untouched_from(std::size_t offset) const {
        for (std::size_t i = offset; i < bytes.size(); ++i)
            if (bytes[i] != '#')
                return false;
        return true;
    }
};

std::string fill(const char *parameter, const char *templ) {
    Area area;
    prepareVariableSubstitute(parameter, templ, area.data());
    EXPECT_TRUE(area.untouched_from(512));
    return area.text();
}

struct FillCase {
    const char *parameter;
    const char *templ;
    const char *expected;
};

TEST(ParameterSplit, CommasCutTheStringIntoUpToTenValues) {
    const char *ten = "[%1][%2][%3][%4][%5][%6][%7][%8][%9]";
    const FillCase cases[] = {
        {"", ten, "[][][][][][][][][]"},
        {"a", ten, "[a][][][][][][][][]"},
        {"a,b", ten, "[a][b][][][][][][][]"},
        {",b", ten, "[][b][][][][][][][]"},
        {"a,", ten, "[a][][][][][][][][]"},
        {"a,,c", ten, "[a][][c][][][][][][]"},
        {"1,2,3,4,5,6,7,8,9", ten, "[1][2][3][4][5][6][7][8][9]"},
        {"1,2,3,4,5,6,7,8,9,10,11", ten, "[1][2][3][4][5][6][7][8][9]"},
        {" a , b ", "[%1][%2]", "[ a ][ b ]"},
    };
    for (const FillCase &c : cases)
        EXPECT_EQ(fill(c.parameter, c.templ), c.expected) << c.parameter;
}

TEST(ParameterSplit, DebugModeListsTheValuesAndTheCallersStringStaysWhole) {
    alert_dbg_flag = 1;
    const std::pair<const char *, const char *> cases[] = {
        {"3,75", "Params:[0][3]\nParams:[1][75]\n"},
        {"", "Params:[0][]\n"},
        {"a,", "Params:[0][a]\nParams:[1][]\n"},
        {"1,2,3,4,5,6,7,8,9,10",
         "Params:[0][1]\nParams:[1][2]\nParams:[2][3]\nParams:[3][4]\nParams:[4][5]\nParams:[5][6]\n"
         "Params:[6][7]\nParams:[7][8]\nParams:[8][9]\nParams:[9][10]\n"},
        {"1,2,3,4,5,6,7,8,9,10,11,12",
         "Params:[0][1]\nParams:[1][2]\nParams:[2][3]\nParams:[3][4]\nParams:[4][5]\nParams:[5][6]\n"
         "Params:[6][7]\nParams:[7][8]\nParams:[8][9]\nParams:[9][10]\n"},
        {"1,2,3,4,5,6,7,8,9,10,11",
         "Params:[0][1]\nParams:[1][2]\nParams:[2][3]\nParams:[3][4]\nParams:[4][5]\nParams:[5][6]\n"
         "Params:[6][7]\nParams:[7][8]\nParams:[8][9]\nParams:[9][10]\n"},
    };
    for (auto [parameter, expected] : cases) {
        std::string caller = parameter;
        Area area;
        // A null template: only the split speaks, and nothing is written.
        EXPECT_EQ(stdout_of([&] { prepareVariableSubstitute(caller.c_str(), nullptr, area.data()); }),
                  expected)
            << parameter;
        EXPECT_EQ(caller, parameter);
        EXPECT_TRUE(area.untouched_from(0));
    }
    EXPECT_EQ(stdout_of([] { prepareVariableSubstitute(nullptr, nullptr, nullptr); }), "");
}

TEST(Placeholders, PercentAndOneDigitFromOneToNineTakeAValue) {
    const FillCase cases[] = {
        {"3,75", "Volume %1 is %2% full", "Volume 3 is 75% full"},
        {"x", "%1 and %2.", "x and ."},
        {nullptr, "Bay %1 failed", "Bay  failed"},
        {nullptr, "No placeholders here", "No placeholders here"},
        {"a", "%0 %a %12 %", "%0 %a %12 %"},
        {"a", "%%1", "%a"},
        {"a", "%1%1%1", "aaa"},
        {"a", "%1x", "ax"},
        {"a,", "[%2]", "[]"},
        {"1,2,3,4,5,6,7,8,9,10,11", "%9|%1", "9|1"},
        {"1,2,3,4,5,6,7,8,9,10,11", "%10", "%10"},
        {"a", "", ""},
        {"a", "50%", "50%"},
        {"%1,%2", "%1 %2", "%1 %2"}, // values are not filled again
        {"é", "Benutzer %1 – Fehler", "Benutzer é – Fehler"},
    };
    for (const FillCase &c : cases)
        EXPECT_EQ(fill(c.parameter, c.templ), c.expected) << c.templ;
}

struct TraceCase {
    const char *parameter;
    const char *templ;
    std::string expected;
};

TEST(Placeholders, DebugModeTracesEveryPercentSignAndTheResult) {
    alert_dbg_flag = 1;
    const TraceCase cases[] = {
        {"3,75", "%2% x",
         "Params:[0][3]\nParams:[1][75]\nFOUND [%2]\n[% x] INVALID, only %1 - %9 Support \n"
         "\nSRC:%2% x\n===>75% x\n"},
        {"a", "%1 %2", "Params:[0][a]\nFOUND [%1]\nERROR!No Parameter 2 \n\nSRC:%1 %2\n===>a \n"},
        {"a,", "%2.", "Params:[0][a]\nParams:[1][]\nFOUND [%2]\n\nSRC:%2.\n===>.\n"},
        {nullptr, "", "\nSRC:\n===>\n"},
        {nullptr, "50%", "\nSRC:50%\n===>50%\n"},
        {nullptr, "%0%12",
         "[%0%] INVALID, only %1 - %9 Support \n[%12] INVALID, only %1 - %9 Support \n"
         "\nSRC:%0%12\n===>%0%12\n"},
        {nullptr, "%%1", "[%%1] INVALID, only %1 - %9 Support \nERROR!No Parameter 1 \n\nSRC:%%1\n===>%\n"},
        // A percent sign before the template's last byte shows the NUL after it.
        {nullptr, "%a", std::string("[%a") + '\0' + "] INVALID, only %1 - %9 Support \n\nSRC:%a\n===>%a\n"},
    };
    for (const TraceCase &c : cases) {
        Area area;
        EXPECT_EQ(stdout_of([&] { prepareVariableSubstitute(c.parameter, c.templ, area.data()); }),
                  c.expected)
            << c.templ;
    }
    alert_dbg_flag = 0;
    Area area;
    EXPECT_EQ(stdout_of([&] { prepareVariableSubstitute("a", "%1 %2 %x", area.data()); }), "");
    EXPECT_EQ(area.text(), "a  %x");
}

struct LimitCase {
    const char *name;
    std::string parameter;
    std::string templ;
    std::string expected;
    bool too_long; // the too-long trace is printed
};

std::string times(int n, const char *character) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += character;
    return out;
}

TEST(FillLimit, FilledTextsStopAt511Bytes) {
    const std::string v1000(1000, 'v');
    const LimitCase cases[] = {
        {"600-byte template", "", std::string(600, 't'), std::string(511, 't'), true},
        {"511-byte template", "", std::string(511, 't'), std::string(511, 't'), false},
        {"512-byte template", "", std::string(512, 't'), std::string(511, 't'), true},
        {"long value cut", v1000, "ab %1 cd", "ab " + std::string(508, 'v'), true},
        {"value ending exactly at the limit", std::string(508, 'v'), "ab %1", "ab " + std::string(508, 'v'),
         false},
        {"value reaching the limit before the end", std::string(508, 'v'), "ab %1.",
         "ab " + std::string(508, 'v'), true},
        {"value one byte over", std::string(509, 'v'), "ab %1", "ab " + std::string(508, 'v'), true},
        {"placeholders past the limit", "x", std::string(511, 't') + "%1", std::string(511, 't'), true},
        // A cut keeps whole characters: 511 bytes would end inside one.
        {"value of two-byte characters", times(300, "é"), "%1", times(255, "é"), true},
        {"value of three-byte characters", times(200, "€"), "ab %1", "ab " + times(169, "€"), true},
        {"value of four-byte characters", times(200, "😀"), "%1", times(127, "😀"), true},
        {"template of three-byte characters", "", times(200, "€"), times(170, "€"), true},
        {"character ending at the limit", "", "t" + times(255, "é"), "t" + times(255, "é"), false},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        alert_dbg_flag = 1;
        Area area;
        std::string out =
            stdout_of([&] { prepareVariableSubstitute(c.parameter.c_str(), c.templ.c_str(), area.data()); });
        EXPECT_EQ(area.text(), c.expected);
        EXPECT_TRUE(area.untouched_from(512));
        EXPECT_EQ(out.find("ERROR! String is too long ( > 511 )!\n") != std::string::npos, c.too_long);
    }
}

struct SnmpCase {
    const char *name;
    int values;
    const char *parameter;
    const char *format;
    const char *expected; // null: the area is left untouched
};

TEST(SnmpFormat, EachConversionTakesTheNextOfTheValuesToUse) {
    const char *two = "\" notifyVolumeNum i %s notifyPercent i %s \"";
    const SnmpCase cases[] = {
        {"two values", 2, "3,80", two, "\" notifyVolumeNum i 3 notifyPercent i 80 \""},
        {"no values: format copied", 0, "3,80", two, two},
        {"seven: nothing written", 7, "3,80", two, nullptr},
        {"negative: nothing written", -1, "3,80", two, nullptr},
        {"fewer values than asked for", 2, "3", two, "\" notifyVolumeNum i 3 notifyPercent i  \""},
        {"fewer values asked for than conversions", 1, "3,80", two,
         "\" notifyVolumeNum i 3 notifyPercent i  \""},
        {"null parameter string", 2, nullptr, two, "\" notifyVolumeNum i  notifyPercent i  \""},
        {"only %s and %% are conversions", 1, "50", "%d %s %% %", "%d 50 % %"},
        {"six of ten values", 6, "a,b,c,d,e,f,g,h,i,j", "%s%s%s%s%s%s%s", "abcdef"},
        {"values are not formats", 1, "%s%d", "[%s]", "[%s%d]"},
    };
    for (const SnmpCase &c : cases) {
        SCOPED_TRACE(c.name);
        Area area;
        prepareVariableSubstituteForSnmp(c.values, c.parameter, c.format, area.data());
        if (c.expected == nullptr) {
            EXPECT_TRUE(area.untouched_from(0));
        } else {
            EXPECT_EQ(area.text(), c.expected);
            EXPECT_TRUE(area.untouched_from(std::strlen(c.expected) + 1));
        }
    }
}

TEST(SnmpFormat, ALongParameterStringFitsTheRaisingPathsArea) {
    // Five values filling a 1023-byte parameter string, into the 2048 bytes
    // that the raising path passes.
    std::string value(200, 'v');
    std::string parameter = value + "," + value + "," + value + "," + value + "," + std::string(219, 'w');
    ASSERT_EQ(parameter.size(), 1023u);
    const char *format =
        "\" notifyVendor s %s notifyModel s %s notifySerialNumber s %s notifyFileSystem s %s  "
        "notifyLabel s %s\"";
    Area area;
    prepareVariableSubstituteForSnmp(5, parameter.c_str(), format, area.data());
    std::string out = area.text();
    EXPECT_LT(out.size(), 2048u);
    EXPECT_NE(out.find(std::string(219, 'w') + "\""), std::string::npos);
    EXPECT_TRUE(area.untouched_from(out.size() + 1));
}

TEST(SnmpFormat, DebugModeListsTheValuesWhateverTheNumber) {
    alert_dbg_flag = 1;
    for (int values : {0, 2, 7}) {
        Area area;
        EXPECT_EQ(stdout_of([&] { prepareVariableSubstituteForSnmp(values, "3,80", "%s", area.data()); }),
                  "Params:[0][3]\nParams:[1][80]\n")
            << values;
    }
}

struct SlotCase {
    const char *name;
    int param_count;
    const char *description;
    const char *expected; // null: nothing written
    int result;
};

TEST(CombineDescription, SlotsZeroToParamCountFillTheConversions) {
    const SlotCase cases[] = {
        {"one value", 1, "Volume %s failed", "Volume s0 failed", 16},
        {"count 0 passes slot 0", 0, "[%s]", "[s0]", 4},
        {"count 1 passes slots 0 and 1", 1, "%s %s", "s0 s1", 5},
        {"conversions beyond the slots passed are empty", 1, "%s %s %s|", "s0 s1 |", 7},
        {"count 5 passes six slots", 5, "%s%s%s%s%s%s%s", "s0s1s2s3s4s5", 12},
        {"only %s and %% are conversions", 0, "%d%%%s%", "%d%s0%", 6},
        {"empty description", 2, "", "", 0},
        {"count 6 writes nothing", 6, "%s", nullptr, -1},
        {"negative count writes nothing", -1, "%s", nullptr, -1},
    };
    // Seven slots hold s0 to s6, each 512 bytes from the one before.
    std::vector<char> slots(7 * 512, '\0');
    for (int k = 0; k < 7; ++k)
        std::snprintf(slots.data() + k * 512, 512, "s%d", k);
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.name);
        AlertDefinition definition = {};
        definition.paramCount = c.param_count;
        std::strcpy(definition.description, c.description);
        Area area;
        EXPECT_EQ(combineAlertDesc(area.data(), &definition, slots.data()), c.result);
        if (c.expected == nullptr) {
            EXPECT_TRUE(area.untouched_from(0));
        } else {
            EXPECT_EQ(area.text(), c.expected);
            EXPECT_TRUE(area.untouched_from(std::strlen(c.expected) + 1));
        }
    }
}

TEST(CombineDescription, Code1122WithSixValuesWritesNothing) {
    int row = findThelertCodeInTable(1122);
    ASSERT_GE(row, 0);
    std::strcpy(alert_table[row].description, "%s %s %s %s %s %s %s");
    std::vector<char> slots(7 * 512, 'x');
    Area area;
    EXPECT_EQ(combineAlertDesc(area.data(), &alert_table[row], slots.data()), -1);
    EXPECT_TRUE(area.untouched_from(0));
}

} // namespace
