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

// As find_definition, looking at row `hint` first and leaving there the
// row after the one found. A catalog lists its codes in table order, so a
// load finds nearly every line's row at once rather than by a scan of the
// table (whose codes are unique, so either way finds the same row).
inline AlertDefinition *find_definition_from(int alert_code, int &hint) {
    if (hint < 0 || hint >= NASALERT_ALERT_COUNT || alert_table[hint].code != alert_code)
        hint = findThelertCodeInTable(alert_code);
    if (hint < 0)
        return nullptr;
    return &alert_table[hint++];
}

} // namespace nasalert
