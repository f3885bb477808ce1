// The notification filter and the SNMP map, and the facts the raising path
// relies on.
#include "nasalert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(MailFilter, LookupGivesThePositionOrMinusOne) {
    const std::pair<int, int> cases[] = {{202, 0}, {209, 1}, {2300, 40}, {1, -1}, {1001, -1}, {2004, -1}};
    for (auto [code, position] : cases)
        EXPECT_EQ(findThelertCodeInFilter(code, alert_mail_filter, NASALERT_MAIL_FILTER_COUNT), position)
            << code;
}

TEST(MailFilter, LookupStaysWithinTheEntriesItIsGiven) {
    EXPECT_EQ(findThelertCodeInFilter(2300, alert_mail_filter, 40), -1);
    EXPECT_EQ(findThelertCodeInFilter(2222, alert_mail_filter, 40), 38);
    for (int entries : {0, -5})
        EXPECT_EQ(findThelertCodeInFilter(202, alert_mail_filter, entries), -1);
    EXPECT_EQ(findThelertCodeInFilter(202, nullptr, 41), -1);
    // The second word is never compared.
    AlertFilterEntry own[] = {{5, 7}, {7, 5}};
    EXPECT_EQ(findThelertCodeInFilter(7, own, 2), 1);
}

TEST(MailFilter, FollowsAChangeMadeByTheLoadingProgram) {
    alert_mail_filter[3].code = 1001;
    EXPECT_EQ(findThelertCodeInFilter(1001, alert_mail_filter, NASALERT_MAIL_FILTER_COUNT), 3);
    EXPECT_EQ(findThelertCodeInFilter(216, alert_mail_filter, NASALERT_MAIL_FILTER_COUNT), -1);
}

TEST(MailFilter, EveryCodeOnceAndEveryOneDefinedBut202) {
    std::set<int> seen;
    for (const AlertFilterEntry &e : alert_mail_filter) {
        EXPECT_TRUE(seen.insert(e.code).second) << e.code;
        EXPECT_EQ(e.reserved, 0);
        EXPECT_EQ(findThelertCodeInTable(e.code) < 0, e.code == 202) << e.code;
    }
}

TEST(SnmpMap, LookupGivesThePositionOrMinusOne) {
    const std::pair<int, int> cases[] = {{1, 0}, {6, 12}, {1002, 69}, {1010, -1}, {0, -1}, {202, -1}};
    for (auto [code, position] : cases)
        EXPECT_EQ(findTheMappingSNMPInTable(code), position) << code;
    EXPECT_EQ(alert_snmp_map_table[12].trapNumber, 4);
}

TEST(SnmpMap, FormatsTakeAsManyValuesAsTheirCodesParameters) {
    std::set<int> codes;
    for (const SnmpMapEntry &row : alert_snmp_map_table) {
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        int definition = findThelertCodeInTable(row.code);
        ASSERT_GE(definition, 0) << row.code;
        EXPECT_EQ(row.trapType, 0) << row.code;
        int conversions = 0;
        for (const char *p = row.varbindFormat; (p = std::strstr(p, "%s")) != nullptr; p += 2)
            ++conversions;
        // Code 2004 takes a parameter but its trap carries no bindings.
        int expected = row.code == 2004 ? 0 : alert_table[definition].paramCount;
        EXPECT_EQ(conversions, expected) << row.code;
        EXPECT_TRUE(row.varbindFormat[0] == '\0' || row.varbindFormat[0] == '"') << row.code;
    }
}

TEST(SnmpMap, MultiValueFormatsKeepTheirExactBlanks) {
    struct {
        int code, trap;
        const char *format;
    } cases[] = {
        {1121, 131,
         "\" notifyVendor s %s notifyModel s %s notifySerialNumber s %s notifyFileSystem s %s  notifyLabel s "
         "%s\""},
        {2223, 142, "\" notifyVolumeNum i %s notifyPercent i %s  \""},
        {209, 136, "\" notifyVolumeNum i %s notifyPercent i %s \""},
        {210, 137, "\" notifyVolumeNum i %s notifyMinutes i %s \""},
    };
    for (const auto &c : cases) {
        const SnmpMapEntry &row = alert_snmp_map_table[findTheMappingSNMPInTable(c.code)];
        EXPECT_EQ(row.trapNumber, c.trap);
        EXPECT_STREQ(row.varbindFormat, c.format);
    }
}

} // namespace
