// Reading the alert file into a stored alert list.
#include "diag/debug_channel.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "store/alert_document.h"
#include "store/linked_list.h"
#include "store/unreadable_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nasalert {

namespace {

// Base 10, leading blanks and a sign allowed, up to the first non-digit;
// beyond the 32-bit range the nearest limit; no digits give 0.
int32_t to_int32(const char *text) {
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t number_of(xmlNodePtr item, const char *name) {
    char text[1028];
    searchXmlChildren(item, name, text, sizeof text);
    return to_int32(text);
}

// The parameter in its stored form. A text longer than the file holds
// (written by something else) is cut as the writer would cut it, never
// inside a character: it then survives a rewrite unchanged. Three bytes
// beyond the limit are enough to see whether its last character fits.
void read_parameter(xmlNodePtr item, AlertXMLNode &record) {
    char text[sizeof record.parameter + 3];
    searchXmlChildren(item, "parameter", text, sizeof text);
    stored_parameter(array_text(text), record.parameter);
}

// Whatever its name, a node gives a record; missing fields read as 0, and
// counts as at least 1.
void read_record(xmlNodePtr item, AlertXMLNode &record) {
    record.customer = number_of(item, "customer");
    record.alertCode = number_of(item, "alertCode");
    record.alertID = number_of(item, "alertID");
    record.alertTime = number_of(item, "alertTime");
    read_parameter(item, record);
    int32_t counts = number_of(item, "counts");
    record.counts = counts == 0 ? 1u : static_cast<uint32_t>(counts);
}

} // namespace

void append_alert_records(xmlDocPtr doc, AlertXMLList *list) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr)
        return;
    // Each record is read in place into the record appended, as an
    // appending insertAlertXMLNode would leave its copy.
    for (xmlNodePtr node = searchXmlChildren(root, "item", nullptr, 0); node != nullptr; node = node->next) {
        AlertXMLNode *record = getAlertXMLNode();
        if (record == nullptr) {
            std::puts("Can not get AlertXMLNode ");
            continue;
        }
        read_record(node, *record);
        record->alertSeqNum = list->count;
        lists::append(list, record);
    }
}

namespace {

// Entities are what lets a small document expand without bound when its
// texts are taken; no alert file the library writes declares any.
bool declares_entities(xmlDocPtr doc) {
    xmlDtdPtr subset = xmlGetIntSubset(doc);
    return subset != nullptr && (subset->entities != nullptr || subset->pentities != nullptr);
}

XmlDocument parse(const char *data, std::size_t size, const char *url) {
    if (data == nullptr || size > INT_MAX)
        return XmlDocument();
    XmlDocument doc(xmlReadMemory(data, static_cast<int>(size), url, nullptr, kAlertParseOptions));
    if (doc && declares_entities(doc.get()))
        doc.reset();
    return doc;
}

// The file could be opened but not read, or not opened for another reason
// than its absence: its alerts are there, only not for us now.
ReadResult unreadable(const char *fixed_path, int error) {
    std::printf("read %s not exist \n", fixed_path);
    format_message("Can not read alert file %s (%s) \n", host::resolve(fixed_path).c_str(),
                   std::strerror(error));
    return ReadResult::unreadable;
}

} // namespace

bool parse_alert_document(const char *data, std::size_t size, AlertXMLList *list) {
    XmlDocument doc = parse(data, size, nullptr);
    if (!doc)
        return false;
    if (list != nullptr)
        append_alert_records(doc.get(), list);
    return true;
}

ReadResult read_alert_file(const char *fixed_path, AlertXMLList *list) {
    host::Fd fd = host::open_read(fixed_path);
    if (!fd.valid() && errno == ENOENT) {
        std::printf("read %s not exist \n", fixed_path);
        return ReadResult::missing;
    }
    if (!fd.valid())
        return unreadable(fixed_path, errno);
    std::string content;
    if (int error = host::read_all(fd.get(), content); error != 0)
        return unreadable(fixed_path, error);
    std::string host_path = host::resolve(fixed_path);
    XmlDocument doc = parse(content.data(), content.size(), host_path.c_str());
    if (!doc) {
        remember_unparsable(fixed_path, fd.get());
        std::puts("xmlDoc is NULL ");
        return ReadResult::unparsable;
    }
    if (list != nullptr)
        append_alert_records(doc.get(), list);
    return ReadResult::parsed;
}

} // namespace nasalert

extern "C" int readAlertXml(const char *path, AlertXMLList *list) {
    const nasalert::host::LibraryLock library_lock;
    if (path == nullptr)
        return -1;
    try {
        return nasalert::read_alert_file(path, list) == nasalert::ReadResult::parsed ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
