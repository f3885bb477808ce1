// Removals that address alerts as the presented list numbers and shows
// them: by position and by code. Each holds the alert lock around its read
// and rewrite of the alert file, and writes back every stored record it did
// not remove, whole and in place, including records that are not presented
// because their code has no definition here.
#include "diag/debug_channel.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "nasalert.h"
#include "remove/acknowledge.h"
#include "store/alert_file.h"
#include "store/alert_info_view.h"
#include "store/alert_lock.h"
#include "store/linked_list.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace nasalert {

namespace {

// With the switch on, the parameter must equal the text in any letter case,
// or be empty when no text is given. Both are compared in the form the
// alert file stores, so that the text an alert was raised with finds it
// even where the file keeps a byte of it as "?" or cuts it short.
bool matches(const AlertInfoNode *node, int alert_code, int match_parameter, const char *parameter) {
    if (node->alertCode != alert_code)
        return false;
    if (match_parameter == 0)
        return true;
    if (parameter == nullptr)
        return node->parameter[0] == '\0';
    char wanted[NASALERT_PARAMETER_SIZE];
    char held[NASALERT_PARAMETER_SIZE];
    stored_parameter(parameter, wanted);
    stored_parameter(std::string_view(node->parameter, ::strnlen(node->parameter, sizeof node->parameter)),
                     held);
    return ::strcasecmp(held, wanted) == 0;
}

void trace_removal(const AlertInfoNode *node) {
    trace("Remove Alert[Code:%d ID:%d Priority:%d Seq:%d inputParameter:%s ]\n", node->alertCode,
          node->alertID, node->priority, node->alertSeqNum, node->parameter);
}

// Applies `change` to a fresh presented list, then writes back the stored
// records that remain, when any went. False, with nothing written, when no
// list could be made; nothing is written either over a file that could
// not be read, nor without the alert lock (reported here). The removed
// records are acknowledged once the file without them is in place, and
// not at all when it could not be written.
template <typename Change> bool remove_presented(Change change) {
    AlertLock lock;
    if (!lock.held()) {
        lock.report(kNoAlertRemoved);
        return true;
    }
    const host::CommandBatch commands; // sync, the mirror, then the acknowledgements
    PresentedSnapshot snapshot;
    if (!snapshot.take())
        return false;
    HeldAcknowledgements acknowledgements;
    change(snapshot.presented());
    std::vector<StoredFields> kept = snapshot.records_kept();
    if (snapshot.file_read() && kept.size() != snapshot.stored_count() &&
        write_alert_file(host::kAlertFile, kept).replaced.ok())
        acknowledgements.release();
    return true;
}

} // namespace

} // namespace nasalert

extern "C" {

int removeAlertInfoNode(AlertInfoList *list, int alertSeqNum) {
    const nasalert::host::LibraryLock library_lock;
    if (list == nullptr || list->count == 0)
        return -1;
    auto [prev, node] = nasalert::lists::find(
        list, [alertSeqNum](const AlertInfoNode &n) { return n.alertSeqNum == alertSeqNum; });
    if (node == nullptr)
        return -1;
    nasalert::lists::unlink(list, prev, node);
    try {
        nasalert::acknowledge_removed(node->alertID);
    } catch (...) {
    }
    int code = node->alertCode;
    std::free(node);
    return code;
}

int removeAllAlertInfoNodeByAlertCode(AlertInfoList *list, int alertCode, int matchParameter,
                                      const char *parameter) {
    const nasalert::host::LibraryLock library_lock;
    if (list == nullptr)
        return 0;
    const nasalert::host::CommandBatch acknowledgements;
    int removed = 0;
    AlertInfoNode *prev = nullptr;
    AlertInfoNode *node = list->head;
    while (node != nullptr) {
        AlertInfoNode *next = node->next;
        if (!nasalert::matches(node, alertCode, matchParameter, parameter)) {
            prev = node;
            node = next;
            continue;
        }
        nasalert::trace_removal(node);
        nasalert::lists::unlink(list, prev, node);
        try {
            nasalert::acknowledge_removed(node->alertID);
        } catch (...) {
        }
        std::free(node);
        ++removed;
        node = next;
    }
    nasalert::trace("Total:Remove %d alerts\n", removed);
    return removed;
}

void removeSingleAlertInfo(int /*unused*/, int alertSeqNum) {
    const nasalert::host::LibraryLock library_lock;
    try {
        bool done = nasalert::remove_presented(
            [alertSeqNum](AlertInfoList *list) { removeAlertInfoNode(list, alertSeqNum); });
        if (!done)
            nasalert::format_message("Can not init Alert XML List \n");
    } catch (...) {
    }
}

void removeAlertsByAlertCode(int /*unused*/, int alertCode, int matchParameter, const char *parameter) {
    const nasalert::host::LibraryLock library_lock;
    try {
        nasalert::remove_presented([=](AlertInfoList *list) {
            removeAllAlertInfoNodeByAlertCode(list, alertCode, matchParameter, parameter);
        });
    } catch (...) {
    }
}

} // extern "C"
