// The alert definition table: every alert code the library accepts, in the
// order other programs read it by position.
#include "catalogue/load_time.h"
#include "nasalert.h"

#include <cstdint>
#include <cstring>
#include <iterator>

// Zero-initialised storage, so that the image carries none of the table's
// empty texts; the rows' numbers and tags are written in while the library
// is loaded (fill_alert_table below).
AlertDefinition alert_table[NASALERT_ALERT_COUNT];

namespace {

enum LogTag : std::uint8_t { kNoTag, kSystem, kDisk, kFan, kUsb, kSamba, kMtp, kOther };

constexpr char kLogTagText[][NASALERT_LOGTAG_SIZE] = {"",    "SYSTEM", "DISK", "FAN",
                                                      "USB", "SAMBA",  "MTP",  "OTHER"};

// One row of alert_table without its texts.
struct BuiltInRow {
    std::int16_t code;
    std::uint8_t priority;
    std::uint8_t paramCount;
    std::uint8_t flags;
    LogTag logTag;
    std::uint8_t auxCount;
};

// code, priority, paramCount, flags, logTag, auxCount, in table order.
// clang-format off
constexpr BuiltInRow kBuiltInRows[] = {
    {1, 0, 0, 3, kSystem, 0},
    {2, 0, 0, 3, kSystem, 0},
    {3, 0, 1, 1, kDisk, 1},
    {4, 0, 1, 1, kDisk, 1},
    {5, 0, 0, 1, kSystem, 0},
    {6, 0, 0, 1, kSystem, 0},
    {1020, 2, 0, 1, kSystem, 0},
    {2020, 2, 0, 1, kSystem, 0},
    {20, 2, 0, 1, kSystem, 0},
    {29, 0, 0, 1, kFan, 0},
    {31, 0, 1, 1, kSystem, 1},
    {42, 0, 0, 1, kSystem, 0},
    {43, 0, 0, 1, kSystem, 0},
    {44, 0, 0, 1, kSystem, 0},
    {201, 0, 1, 0, kDisk, 1},
    {207, 0, 1, 1, kDisk, 1},
    {208, 0, 1, 0, kDisk, 1},
    {209, 2, 2, 0, kDisk, 2},
    {210, 2, 2, 0, kDisk, 2},
    {212, 0, 1, 0, kDisk, 1},
    {213, 0, 1, 0, kDisk, 1},
    {216, 2, 0, 1, kDisk, 0},
    {224, 0, 0, 0, kDisk, 0},
    {1001, 1, 1, 1, kDisk, 1},
    {1002, 1, 1, 1, kSystem, 1},
    {1003, 1, 0, 1, kSystem, 0},
    {1004, 1, 0, 1, kSystem, 0},
    {1010, 1, 1, 1, kSystem, 1},
    {1021, 1, 0, 0, kSystem, 0},
    {22, 1, 1, 1, kSystem, 1},
    {1022, 1, 1, 1, kSystem, 1},
    {1030, 1, 0, 0, kDisk, 0},
    {36, 0, 0, 0, kDisk, 0},
    {1035, 1, 1, 0, kSystem, 0},
    {1036, 0, 0, 1, kDisk, 0},
    {1037, 1, 0, 1, kSystem, 0},
    {1045, 1, 0, 0, kSystem, 0},
    {1120, 1, 3, 1, kUsb, 0},
    {1121, 1, 5, 1, kSystem, 0},
    {1122, 1, 6, 0, kSamba, 0},
    {1123, 1, 4, 0, kUsb, 0},
    {1124, 1, 3, 1, kUsb, 0},
    {1127, 1, 0, 1, kMtp, 0},
    {1130, 1, 0, 1, kMtp, 0},
    {1400, 1, 1, 1, kOther, 0},
    {1401, 1, 1, 0, kOther, 0},
    {2402, 2, 3, 0, kOther, 0},
    {1402, 2, 3, 0, kOther, 0},
    {2403, 2, 3, 0, kOther, 0},
    {1403, 2, 3, 0, kOther, 0},
    {1501, 1, 1, 0, kOther, 0},
    {2001, 2, 0, 0, kSystem, 0},
    {1011, 1, 0, 1, kSystem, 0},
    {2002, 1, 0, 1, kSystem, 0},
    {2003, 2, 0, 0, kSystem, 0},
    {2004, 2, 1, 0, kSystem, 0},
    {2005, 2, 0, 0, kSystem, 0},
    {2006, 2, 0, 0, kSystem, 0},
    {2024, 2, 0, 0, kSystem, 0},
    {2026, 2, 0, 1, kSystem, 0},
    {1028, 1, 0, 1, kSystem, 0},
    {2028, 1, 0, 1, kSystem, 0},
    {2032, 2, 0, 1, kSystem, 0},
    {1033, 2, 0, 1, kSystem, 0},
    {2033, 2, 0, 1, kSystem, 0},
    {1038, 2, 1, 1, kDisk, 0},
    {2038, 2, 1, 1, kDisk, 0},
    {1039, 2, 1, 1, kDisk, 0},
    {2039, 2, 1, 1, kDisk, 0},
    {2040, 2, 0, 1, kSystem, 0},
    {2041, 2, 1, 0, kSystem, 0},
    {2121, 2, 3, 0, kUsb, 0},
    {2126, 2, 2, 1, kMtp, 0},
    {2128, 2, 0, 1, kMtp, 0},
    {2129, 2, 2, 1, kMtp, 0},
    {2131, 2, 0, 1, kMtp, 0},
    {1200, 1, 1, 0, kDisk, 0},
    {2200, 1, 1, 0, kDisk, 0},
    {2202, 2, 1, 0, kDisk, 0},
    {2203, 2, 1, 0, kDisk, 0},
    {2209, 2, 2, 0, kDisk, 0},
    {2210, 2, 2, 0, kDisk, 0},
    {2211, 2, 0, 1, kDisk, 0},
    {2214, 2, 1, 1, kDisk, 1},
    {215, 2, 1, 0, kDisk, 1},
    {2215, 2, 1, 0, kDisk, 1},
    {2216, 2, 0, 1, kDisk, 0},
    {2217, 2, 0, 1, kDisk, 0},
    {2218, 2, 0, 1, kDisk, 0},
    {2219, 2, 0, 0, kDisk, 0},
    {2220, 2, 0, 0, kDisk, 0},
    {2221, 2, 0, 0, kDisk, 0},
    {2222, 2, 1, 1, kDisk, 1},
    {2223, 2, 2, 0, kDisk, 0},
    {2300, 2, 0, 0, kSystem, 0},
    {1502, 1, 0, 0, kSystem, 0},
    {2503, 2, 0, 0, kSystem, 0},
    {2504, 2, 0, 0, kSystem, 0},
    {2505, 2, 0, 0, kSystem, 0},
    {1103, 1, 4, 0, kNoTag, 0},
    {2103, 2, 3, 0, kNoTag, 0},
};
// clang-format on
static_assert(std::size(kBuiltInRows) == NASALERT_ALERT_COUNT, "one built-in row per row of alert_table");

// Writes through alert_table's dynamic symbol, as every other use of the
// table in the library does: a program that names the table directly may
// hold a copy of it (a copy relocation, made from the library's zeros before
// any constructor runs), and that copy is then the table of the whole
// process.
__attribute__((constructor(NASALERT_TABLE_FILL_PRIORITY))) void fill_alert_table() {
    for (int i = 0; i < NASALERT_ALERT_COUNT; ++i) {
        const BuiltInRow &from = kBuiltInRows[i];
        AlertDefinition &row = alert_table[i];
        row.code = from.code;
        row.priority = from.priority;
        row.paramCount = from.paramCount;
        row.flags = from.flags;
        std::memcpy(row.logTag, kLogTagText[from.logTag], sizeof row.logTag);
        row.auxCount = from.auxCount;
    }
}

} // namespace

extern "C" int findThelertCodeInTable(int alertCode) {
    for (int i = 0; i < NASALERT_ALERT_COUNT; ++i)
        if (alert_table[i].code == alertCode)
            return i;
    return -1;
}
