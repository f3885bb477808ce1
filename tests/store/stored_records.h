// Stored alert lists as values, for the alert file tests.
#pragma once

#include "nasalert.h"
#include "tests/support/lists.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace nasalert::test {

// Turns plain Stored values into a library list and back, so tests can compare whole lists by
// value. list_of copies the values into cleared nodes and appends them in mode 1, which keeps
// their order, and records_of follows the links from the head. The returned List owns its records
// and gives them back through freeAlertXMLList.
struct ListRelease {
    void operator()(AlertXMLList *list) const { freeAlertXMLList(list); }
};
using List = std::unique_ptr<AlertXMLList, ListRelease>;

// One stored alert as the file keeps it.
struct Stored {
    int32_t customer = 0;
    int32_t alertID = 0;
    int32_t alertCode = 0;
    int32_t alertTime = 0;
    std::string parameter;
    uint32_t counts = 1;

    // Sequence numbers are not part of a Stored value, so lists that differ only in numbering
    // compare equal.
    bool operator==(const Stored &o) const {
        return std::tie(customer, alertID, alertCode, alertTime, parameter, counts) ==
               std::tie(o.customer, o.alertID, o.alertCode, o.alertTime, o.parameter, o.counts);
    }
};

// GoogleTest prints values with this operator when a comparison fails; the byte count reveals
// characters that do not show.
inline std::ostream &operator<<(std::ostream &out, const Stored &r) {
    return out << "{" << r.customer << ", " << r.alertID << ", " << r.alertCode << ", " << r.alertTime
               << ", [" << r.parameter << "] (" << r.parameter.size() << " bytes), " << r.counts << "}";
}

inline List list_of(const std::vector<Stored> &records) {
    List list(initAlertXMLList());
    for (const Stored &r : records) {
        AlertXMLNode node;
        std::memset(&node, 0, sizeof node);
        node.customer = r.customer;
        node.alertID = r.alertID;
        node.alertCode = r.alertCode;
        node.alertTime = r.alertTime;
        node.counts = r.counts;
        // A parameter longer than the array is cut here and then reads back shorter.
        std::strncpy(node.parameter, r.parameter.c_str(), sizeof node.parameter - 1);
        insertAlertXMLNode(list.get(), &node, 1);
    }
    return list;
}

inline std::vector<Stored> records_of(const AlertXMLList *list) {
    std::vector<Stored> out;
    for (const AlertXMLNode *n = list->head; n != nullptr; n = n->next)
        out.push_back({n->customer, n->alertID, n->alertCode, n->alertTime, n->parameter, n->counts});
    return out;
}

} // namespace nasalert::test
