// Writing the alert file: a whole new document replaces the old one in one
// step, then the file is synced and mirrored to flash.
#include "diag/debug_channel.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "store/alert_document.h"
#include "store/unreadable_file.h"

#include <cerrno>
#include <cstring>

namespace nasalert {

namespace {

// The new document is made whole in memory, then goes to a temporary file
// beside the target, which is flushed, checked and renamed over it: the
// alert file never goes missing and never holds a partial document, even
// when the writer is killed or the disk fills. Any failure leaves the old
// file as it was.
host::FileStatus replace_alert_file(const char *fixed_path, xmlDocPtr doc) {
    FormattedDocument text = format_alert_document(doc);
    if (!text.bytes)
        return host::FileStatus::failed("build", ENOMEM);
    host::ReplacementFile file(host::resolve(fixed_path));
    if (!file.ok())
        return file.status();
    file.write(text.bytes.get(), text.size);
    return file.commit();
}

void report_not_replaced(const char *fixed_path, const host::FileStatus &status) {
    format_message("Can not write alert file %s (%s: %s), it is left as it was \n",
                   host::resolve(fixed_path).c_str(), status.step, std::strerror(status.error));
}

} // namespace

// Sync and the mirror run whether or not the file was replaced: the mirror
// then copies the file that was kept, as it did before. An unparsable file
// that could not be kept aside is neither replaced nor mirrored: its copy
// on flash may be the only other trace of its alerts.
WriteResult write_alert_file(const char *fixed_path, const std::vector<StoredFields> &records,
                             FlashMirror mirror) {
    WriteResult result;
    result.replaced = keep_unreadable_aside(fixed_path);
    if (!result.replaced.ok())
        return result;
    XmlDocument doc = build_alert_document(records);
    result.replaced =
        doc ? replace_alert_file(fixed_path, doc.get()) : host::FileStatus::failed("build", ENOMEM);
    if (!result.replaced.ok())
        report_not_replaced(fixed_path, result.replaced);
    host::sync_disks();
    if (mirror == FlashMirror::copy)
        result.mirror_status = host::mirror_alert_file();
    return result;
}

WriteResult write_stored_list(const char *fixed_path, const AlertXMLList *list, FlashMirror mirror) {
    std::vector<StoredFields> records;
    records.reserve(static_cast<std::size_t>(list->count > 0 ? list->count : 0));
    for (const AlertXMLNode *node = list->head; node != nullptr; node = node->next)
        records.push_back(stored_fields_of(*node));
    return write_alert_file(fixed_path, records, mirror);
}

} // namespace nasalert

extern "C" int createAlertXml(const char *path, AlertXMLList *list) {
    const nasalert::host::LibraryLock library_lock;
    if (path == nullptr || list == nullptr)
        return -1;
    try {
        return nasalert::write_stored_list(path, list).status();
    } catch (...) {
        return -1;
    }
}
