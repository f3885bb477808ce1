// Writing the alert file: a whole new document replaces the old one in one
// step, then the file is synced and mirrored to flash.
#include "host/host.h"
#include "host/library_lock.h"
#include "store/alert_document.h"
#include "store/unreadable_file.h"

#include <cstring>

namespace nasalert {

namespace {

// The new document goes to a temporary file beside the target, which is
// flushed and renamed over it: the alert file never goes missing and never
// holds a partial document, even when the writer is killed. A failed build
// or save leaves the old file as it was.
void replace_alert_file(const char *fixed_path, xmlDocPtr doc) {
    host::ReplacementFile file(host::resolve(fixed_path));
    if (file.ok() && save_alert_document(doc, file.fd()))
        file.commit();
}

int mirror_to_flash() {
    std::string copy = std::string("cp -f ") + host::kAlertFile + " " + host::kMirrorDir + ".";
    return host::run({"access_mtd", copy});
}

} // namespace

int write_alert_file(const char *fixed_path, const std::vector<StoredFields> &records) {
    keep_unreadable_aside(fixed_path);
    if (XmlDocument doc = build_alert_document(records))
        replace_alert_file(fixed_path, doc.get());
    host::run({"sync"});
    return mirror_to_flash();
}

} // namespace nasalert

extern "C" int createAlertXml(const char *path, AlertXMLList *list) {
    const nasalert::host::LibraryLock library_lock;
    if (path == nullptr || list == nullptr)
        return -1;
    try {
        std::vector<nasalert::StoredFields> records;
        records.reserve(static_cast<std::size_t>(list->count > 0 ? list->count : 0));
        for (const AlertXMLNode *node = list->head; node != nullptr; node = node->next)
            records.push_back(nasalert::stored_fields_of(*node));
        return nasalert::write_alert_file(path, records);
    } catch (...) {
        return -1;
    }
}
