// The catalog line split gives what the scanf form it replaces gave, for
// every kind of line: the same count, key and value.
#include "catalogue/catalog_split.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace nasalert {
namespace {

// Runs the same catalog line through sscanf and through split_catalog_line and demands identical
// results. Both wrappers reduce their outcome to one Split, which expect_same compares part by
// part. The tests feed it first hand-picked lines, then lengths around the value limit, then
// random bytes, under the alert key rule and mostly under the system key rule too.
struct Split {
    int count;
    std::string key, value;
};

// The scanf widths leave room for the NUL: at most 31 or 15 key bytes in 64, and 1023 value bytes
// in 1024.
Split by_scanf(const std::string &line, const KeyRule &rule) {
    char key[64] = {}, value[1024] = {};
    const char *format = rule.underscore ? "%31[0-9a-zA-Z_] = %1023[^\n]" : "%15[0-9a-zA-Z] = %1023[^\n]";
    int count = std::sscanf(line.c_str(), format, key, value);
    // sscanf returns EOF, a negative number, when the input ends before the first conversion, as
    // for an empty line; that counts as no fields.
    if (count < 0)
        count = 0;
    return {count, count >= 1 ? key : "", count >= 2 ? value : ""};
}

Split by_split(const std::string &line, const KeyRule &rule) {
    char key[64] = {}, value[1024] = {};
    int count = split_catalog_line(line.c_str(), rule, key, value);
    // Fields beyond the count become empty, so whatever the split left in those buffers cannot
    // cause a difference.
    return {count, count >= 1 ? key : "", count >= 2 ? value : ""};
}

void expect_same(const std::string &line, const KeyRule &rule) {
    Split expected = by_scanf(line, rule), got = by_split(line, rule);
    EXPECT_EQ(got.count, expected.count) << "[" << line << "]";
    EXPECT_EQ(got.key, expected.key) << "[" << line << "]";
    EXPECT_EQ(got.value, expected.value) << "[" << line << "]";
}

TEST(CatalogSplit, TellsKeysAndValuesApartAsTheScanfFormDid) {
    const char *lines[] = {
        "0001 = Drive %1 failed\r\n",
        "0001D = text\n",
        "0001=tight",
        "0001 =\t\ttabbed\tvalue\t\r\n",
        "0001 = \r\n",
        "0001 =\n",
        "0001 = ",
        "0001",
        "",
        "\n",
        " 0001 = leading blank",
        "=value",
        "SYS_COUNTS = ( %1 counts )\r\n",
        "sys_counts=x",
        "0123456789abcdefXYZ = too long a key",
        "0123456789abcde = fifteen",
        "0001 LCD = panel",
        "0001 - no equals",
        "0001 == two",
        "0001 =\v\fodd blanks",
        "key_with_underscore = v",
        "0001 = first line\nsecond line",
        "\xc3\xa9t\xc3\xa9 = accented key",
        "0001 = caf\xc3\xa9 \xe2\x82\xac",
        "0001 \r = cr before",
    };
    // The two rules part on some lines: "SYS_COUNTS = ..." without underscores stops at key "SYS"
    // with count 1, but with them gives count 2.
    for (const char *line : lines) {
        expect_same(line, kAlertKey);
        expect_same(line, kSystemKey);
    }
    std::string longest = "0001 = " + std::string(1016, 'x');
    expect_same(longest, kAlertKey);
    // The value is now 1016 + 21 = 1037 bytes, so both forms must cut it to 1023, keeping "tail
    // be" of the tail.
    expect_same(longest + "tail beyond the limit", kAlertKey);
}

TEST(CatalogSplit, AgreesWithTheScanfFormOnRandomLines) {
    const std::string bytes = "0123456789aZ_ \t\r\n\v\f==-:x\xc3\xa9";
    std::mt19937 random(20261225);
    // The fixed seed makes every run test the same lines, so a failure can be repeated.
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        std::size_t length = random() % 24;
        for (std::size_t j = 0; j < length; ++j)
            line += bytes[random() % bytes.size()];
        expect_same(line, kAlertKey);
        expect_same(line, kSystemKey);
        // Stops at the first differing line instead of reporting thousands.
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace nasalert
