// Looking up alert definitions; what their codes say is in code_rules.h.
#pragma once

#include "catalogue/code_rules.h"
#include "nasalert.h"

namespace nasalert {

// The definition of a code, or null when the code is not defined.
inline AlertDefinition *find_definition(int alert_code) {
    int row = findThelertCodeInTable(alert_code);
    return row < 0 ? nullptr : &alert_table[row];
}

} // namespace nasalert
