// Stored alerts as values: a list or an alert file made from them, and a
// list or the alert file of a sandbox read back into them.
#pragma once

#include "nasalert.h"
#include "tests/support/lists.h"
#include "tests/support/sandbox.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace nasalert::test {

// What the alert file holds of one record.
struct Stored {
    int32_t customer = 0;
    int32_t id = 0;
    int32_t code = 0;
    int32_t time = 0;
    std::string parameter;
    uint32_t counts = 1;

    bool operator==(const Stored &o) const {
        return std::tie(customer, id, code, time, parameter, counts) ==
               std::tie(o.customer, o.id, o.code, o.time, o.parameter, o.counts);
    }
};

inline std::ostream &operator<<(std::ostream &out, const Stored &r) {
    return out << "{" << r.customer << ", " << r.id << ", " << r.code << ", " << r.time << ", ["
               << r.parameter << "] (" << r.parameter.size() << " bytes), " << r.counts << "}";
}

using Records = std::vector<Stored>;

// A stored list holding `records`, appended in order.
inline List list_of(const Records &records) {
    List list(initAlertXMLList());
    for (const Stored &r : records) {
        AlertXMLNode node;
        std::memset(&node, 0, sizeof node);
        node.customer = r.customer;
        node.alertID = r.id;
        node.alertCode = r.code;
        node.alertTime = r.time;
        node.counts = r.counts;
        std::strncpy(node.parameter, r.parameter.c_str(), sizeof node.parameter - 1);
        insertAlertXMLNode(list.get(), &node, 1);
    }
    return list;
}

inline Records records_of(const AlertXMLList *list) {
    Records out;
    for (const AlertXMLNode *n = list->head; n != nullptr; n = n->next)
        out.push_back({n->customer, n->alertID, n->alertCode, n->alertTime, n->parameter, n->counts});
    return out;
}

// An alert file holding `records`, as the library writes one (parameters
// must not need escaping).
inline std::string alert_file_text(const Records &records) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    for (const Stored &r : records)
        xml += "  <item><customer>" + std::to_string(r.customer) + "</customer><alertID>" +
               std::to_string(r.id) + "</alertID><alertCode>" + std::to_string(r.code) +
               "</alertCode><alertTime>" + std::to_string(r.time) + "</alertTime><parameter>" + r.parameter +
               "</parameter><counts>" + std::to_string(r.counts) + "</counts></item>\n";
    return xml + "</config>\n";
}

// The records of the sandbox's alert file, read by the library, whose
// reader prints its messages as it does for any caller (a child process
// may be killed at any moment: nothing is captured there). `parsed`, where
// given, tells whether the file could be read.
inline Records records_in_alert_file(bool *parsed = nullptr) {
    List list(initAlertXMLList());
    int rc = readAlertXml("/var/log/alert.xml", list.get());
    if (parsed != nullptr)
        *parsed = rc == 0;
    return records_of(list.get());
}

// The same, with the reader's messages kept off the test's output.
inline Records stored_records(bool *parsed = nullptr) {
    Records out;
    stdout_of([&] { out = records_in_alert_file(parsed); });
    return out;
}

} // namespace nasalert::test
