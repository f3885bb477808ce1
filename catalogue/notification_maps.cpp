// The notification maps: which codes get no e-mail and no SMS, and which
// raise an SNMP trap with what variable bindings.
#include "nasalert.h"

// Codes that get neither an e-mail nor an SMS. Callers pass 41 entries.
// clang-format off
AlertFilterEntry alert_mail_filter[NASALERT_MAIL_FILTER_COUNT] = {
    {202, 0},
    {209, 0},
    {210, 0},
    {216, 0},
    {1021, 0},
    {1035, 0},
    {1037, 0},
    {1120, 0},
    {1121, 0},
    {1122, 0},
    {1123, 0},
    {1124, 0},
    {1127, 0},
    {1130, 0},
    {1200, 0},
    {1401, 0},
    {1402, 0},
    {2402, 0},
    {1403, 0},
    {2403, 0},
    {2003, 0},
    {2005, 0},
    {2026, 0},
    {2020, 0},
    {2032, 0},
    {2033, 0},
    {2040, 0},
    {2041, 0},
    {2121, 0},
    {2126, 0},
    {2128, 0},
    {2129, 0},
    {2131, 0},
    {2209, 0},
    {2210, 0},
    {2214, 0},
    {2216, 0},
    {2217, 0},
    {2222, 0},
    {2223, 0},
    {2300, 0}
};
// clang-format on

// Variable-binding formats: triples of name, type letter and value, every
// value a "%s" filled with one parameter of the alert, between quotes.
#define F1 "\" notifyVolumeNum i %s \""
#define F2 "\" notifyBayNum i %s \""
#define F3 "\" notifyPowerSupportNum i %s \""
#define F4 "\" notifyUPSBatteryCharge i %s \""
#define F5 "\" notifyUsername s %s \""
#define F6 "\" notifyInterfaceNum i %s \""
// clang-format off
#define F7 "\" notifyVendor s %s notifyModel s %s notifySerialNumber s %s notifyFileSystem s %s  notifyLabel s %s\""
// clang-format on
#define F8 "\" notifyVolumeNum i %s notifyPercent i %s \""
#define F9 "\" notifyVolumeNum i %s notifyMinutes i %s \""
#define F10 "\" notifyVolumeNum i %s notifyPercent i %s  \""

// code, trapNumber, trapType, varbindFormat.
// clang-format off
const SnmpMapEntry alert_snmp_map_table[NASALERT_SNMP_MAP_COUNT] = {
    {1, 101, 0, ""},
    {1001, 102, 0, F1},
    {2, 103, 0, ""},
    {1011, 104, 0, ""},
    {2002, 104, 0, ""},
    {3, 105, 0, F2},
    {1003, 106, 0, ""},
    {2003, 107, 0, ""},
    {4, 108, 0, F1},
    {2004, 109, 0, ""},
    {5, 110, 0, ""},
    {2005, 111, 0, ""},
    {6, 4, 0, ""},
    {20, 112, 0, ""},
    {1020, 112, 0, ""},
    {2020, 112, 0, ""},
    {22, 113, 0, F3},
    {1022, 113, 0, F3},
    {2024, 114, 0, ""},
    {2026, 115, 0, ""},
    {1028, 116, 0, ""},
    {2028, 116, 0, ""},
    {29, 117, 0, ""},
    {31, 118, 0, F4},
    {2032, 119, 0, ""},
    {1033, 120, 0, ""},
    {2033, 120, 0, ""},
    {36, 121, 0, ""},
    {1036, 121, 0, ""},
    {1037, 122, 0, ""},
    {1038, 123, 0, F5},
    {2038, 123, 0, F5},
    {1039, 124, 0, F5},
    {2039, 124, 0, F5},
    {2040, 125, 0, ""},
    {2041, 126, 0, F6},
    {42, 127, 0, ""},
    {43, 128, 0, ""},
    {44, 129, 0, ""},
    {1045, 130, 0, ""},
    {1121, 131, 0, F7},
    {1200, 132, 0, F2},
    {2200, 132, 0, F2},
    {201, 133, 0, F2},
    {207, 134, 0, F2},
    {208, 135, 0, F1},
    {209, 136, 0, F8},
    {2209, 136, 0, F8},
    {210, 137, 0, F9},
    {2210, 137, 0, F9},
    {212, 138, 0, F1},
    {213, 139, 0, F1},
    {216, 140, 0, ""},
    {2216, 140, 0, ""},
    {2222, 141, 0, F1},
    {2223, 142, 0, F10},
    {2300, 143, 0, ""},
    {224, 144, 0, ""},
    {1004, 145, 0, ""},
    {1021, 146, 0, ""},
    {1030, 147, 0, ""},
    {2214, 148, 0, F2},
    {2215, 149, 0, F2},
    {215, 149, 0, F2},
    {2217, 150, 0, ""},
    {2218, 151, 0, ""},
    {2219, 152, 0, ""},
    {2220, 153, 0, ""},
    {2221, 154, 0, ""},
    {1002, 155, 0, F6},
};
// clang-format on

extern "C" int findThelertCodeInFilter(int alertCode, const AlertFilterEntry *filter, int entries) {
    if (filter == nullptr || entries <= 0)
        return -1;
    for (int i = 0; i < entries; ++i)
        if (filter[i].code == alertCode)
            return i;
    return -1;
}

extern "C" int findTheMappingSNMPInTable(int alertCode) {
    for (int i = 0; i < NASALERT_SNMP_MAP_COUNT; ++i)
        if (alert_snmp_map_table[i].code == alertCode)
            return i;
    return -1;
}
