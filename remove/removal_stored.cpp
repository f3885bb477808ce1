// Removals that work on the stored alert list: by identifier, all at once,
// and the latest alert of a band. Each holds the alert lock from before it
// reads the alert file until it has written it, so that an alert raised
// meanwhile by another process is not lost by the rewrite. A removed
// occurrence is acknowledged only once the file without it is in place.
#include "catalogue/code_rules.h"
#include "diag/debug_channel.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "nasalert.h"
#include "remove/acknowledge.h"
#include "store/alert_file.h"
#include "store/alert_lock.h"
#include "store/linked_list.h"

#include <cstdlib>
#include <vector>

namespace nasalert {

namespace {

// The stored list of the alert file, or null when no list could be made
// (with the message) or when the file exists but could not be read (the
// reader said why): then nothing may be written over its alerts.
AlertXMLList *read_stored_list() {
    AlertXMLList *list = initAlertXMLList();
    if (list == nullptr) {
        format_message("Can not init Alert XML List \n");
        return nullptr;
    }
    if (read_alert_file(host::kAlertFile, list) == ReadResult::unreadable) {
        freeAlertXMLList(list);
        return nullptr;
    }
    return list;
}

void release_records(AlertXMLList *list) {
    while (list->head != nullptr) {
        AlertXMLNode *node = list->head;
        lists::unlink(list, nullptr, node);
        std::free(node);
    }
    list->count = 0;
}

bool in_band(int alert_code, int band) {
    return band != kNoBand && removal_band(alert_code) == band;
}

int remove_by_id(int alert_id) {
    AlertLock lock;
    if (!lock.held()) {
        lock.report(kNoAlertRemoved);
        return 1;
    }
    const host::CommandBatch commands; // sync, the mirror, then the acknowledgements
    AlertXMLList *read = read_stored_list();
    if (read == nullptr)
        return 1;
    StoredList stored(read);
    if (removeNodeByAlertID(stored.list, alert_id) == -1)
        return 1; // nothing changed, nothing to write
    reSortAlertSeqNum(stored.list);
    return createAlertXml(host::kAlertFile, stored.list) == -1 ? 1 : 0;
}

void remove_all() {
    AlertLock lock;
    if (!lock.held()) {
        lock.report(kNoAlertRemoved);
        return;
    }
    const host::CommandBatch commands; // sync, the mirror, then the acknowledgements
    AlertXMLList *read = read_stored_list();
    if (read == nullptr)
        return;
    StoredList stored(read);
    if (stored.list->head == nullptr)
        return; // nothing changed, nothing to write
    std::vector<int> ids;
    for (const AlertXMLNode *node = stored.list->head; node != nullptr; node = node->next)
        ids.push_back(node->alertID);
    release_records(stored.list);
    if (write_stored_list(host::kAlertFile, stored.list).replaced.ok())
        acknowledge_all_removed(ids);
}

// Only the first record of the band goes; the file is left alone when there
// is none.
void remove_first_of_band(int selector) {
    int band = removal_band(selector);
    AlertLock lock;
    if (!lock.held()) {
        lock.report(kNoAlertRemoved);
        return;
    }
    const host::CommandBatch commands; // sync, the mirror, then the acknowledgements
    AlertXMLList *read = read_stored_list();
    if (read == nullptr)
        return;
    StoredList stored(read);
    auto [prev, node] =
        lists::find(stored.list, [band](const AlertXMLNode &n) { return in_band(n.alertCode, band); });
    if (node == nullptr)
        return;
    lists::unlink(stored.list, prev, node);
    int alert_id = node->alertID;
    std::free(node);
    if (write_stored_list(host::kAlertFile, stored.list).replaced.ok())
        acknowledge_removed(alert_id);
}

} // namespace

} // namespace nasalert

extern "C" {

int removeQORAlert(int /*unused*/, int alertID) {
    const nasalert::host::LibraryLock library_lock;
    try {
        return nasalert::remove_by_id(alertID);
    } catch (...) {
        return 1;
    }
}

void removeAllAlertInfo(void) {
    const nasalert::host::LibraryLock library_lock;
    try {
        nasalert::remove_all();
    } catch (...) {
    }
}

void removeWarningOrInfoAlert(int bandSelector) {
    const nasalert::host::LibraryLock library_lock;
    try {
        nasalert::remove_first_of_band(bandSelector);
    } catch (...) {
    }
}

} // extern "C"
