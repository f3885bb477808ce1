// Looking up alert definitions and telling a code's severity band.
#pragma once

#include "nasalert.h"

namespace nasalert {

// The definition of a code, or null when the code is not defined.
inline AlertDefinition *find_definition(int alert_code) {
    int row = findThelertCodeInTable(alert_code);
    return row < 0 ? nullptr : &alert_table[row];
}

// 0 critical (below 1000), 1 warning (1000 to 1999), 2 info (2000 to 2999):
// the code divided by 1000, truncated toward zero.
inline int severity_band(int alert_code) {
    return alert_code / 1000;
}

} // namespace nasalert
