// Stored alerts as values: an alert file written from them, and the alert
// file of a sandbox read back into them.
#pragma once

#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace nasalert::test {

// What the alert file holds of one record.
struct Stored {
    int customer;
    int id;
    int code;
    int time;
    std::string parameter;
    unsigned counts;

    bool operator==(const Stored &o) const {
        return std::tie(customer, id, code, time, parameter, counts) ==
               std::tie(o.customer, o.id, o.code, o.time, o.parameter, o.counts);
    }
};

inline std::ostream &operator<<(std::ostream &out, const Stored &s) {
    return out << "{" << s.customer << "," << s.id << "," << s.code << "," << s.time << ",\"" << s.parameter
               << "\"," << s.counts << "}";
}

using Records = std::vector<Stored>;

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

// The records of the sandbox's alert file, read by the library; the
// reader's messages are kept off the test's output.
inline Records stored_records() {
    Records out;
    AlertXMLList *list = initAlertXMLList();
    stdout_of([&] { readAlertXml("/var/log/alert.xml", list); });
    for (const AlertXMLNode *n = list->head; n != nullptr; n = n->next)
        out.push_back({n->customer, n->alertID, n->alertCode, n->alertTime, n->parameter, n->counts});
    freeAlertXMLList(list);
    return out;
}

} // namespace nasalert::test
