// The presented alert list: records are only ever appended, numbered from 1
// as they arrive.
#include "diag/debug_channel.h"
#include "diag/text.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "nasalert.h"
#include "store/alert_file.h"
#include "store/alert_info_view.h"
#include "store/linked_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using nasalert::array_text;
using nasalert::copy_text;

// The shared fields, then the presented record's own.
void copy_presented_fields(AlertInfoNode *to, const AlertInfoNode *from) {
    // The link and alertSeqNum are left alone, so the copy keeps the number its own list gave it,
    // whatever number the source carries.
    nasalert::copy_fields(to, from);
    to->priority = from->priority;
    copy_text(to->alertMSG, array_text(from->alertMSG));
    copy_text(to->alertDesc, array_text(from->alertDesc));
    copy_text(to->alertTimeText, array_text(from->alertTimeText));
}

void print_record(const AlertInfoNode *node) {
    std::printf("---->[item %d]\n", node->alertSeqNum);
    std::printf("customer = %d\n", node->customer);
    std::printf("alertCode = %d\n", node->alertCode);
    std::printf("alertID = %d\n", node->alertID);
    std::printf("alertSeqNum = %d\n", node->alertSeqNum);
    std::printf("priority = %d\n", node->priority);
    std::printf("alertMSG:[%s] \n", node->alertMSG);
    std::printf("alertDesc:[%s] \n", node->alertDesc);
    std::printf("alertTime:[%s] \n", node->alertTimeText);
    std::printf("counts:[%u] \n", node->counts);
}

} // namespace

namespace nasalert {

// Returns the record already linked, for the caller to fill in place; on null the list is
// unchanged.
AlertInfoNode *append_presented_record(AlertInfoList *list) {
    AlertInfoNode *node = getAlertInfoNode();
    if (node == nullptr) {
        // insertAlertInfoNode calls this with no handler of its own, so an exception must not
        // leave here. getAlertInfo already holds the lock when it gets here, so LibraryLock has to
        // allow nesting in one thread.
        try {
            // The debug channel's file name is process-wide: read it under the lock.
            const host::LibraryLock library_lock;
            format_message("Can not get Alert info node \n");
        } catch (...) {
        }
        return nullptr;
    }
    lists::append(list, node);
    // Read after the append, so the count includes this record: the first gets 1.
    // PresentedSnapshot::records_kept relies on it, taking number n back to sources_[n - 1].
    node->alertSeqNum = list->count;
    return node;
}

} // namespace nasalert

extern "C" {

AlertInfoList *initAlertInfoList(void) {
    const nasalert::host::LibraryLock library_lock;
    try {
        initAlertDebug();
    } catch (...) {
        // The switch stays as it was; the list is made all the same.
    }
    // Head and count are not set here: an empty list depends on allocate_record returning zeroed
    // memory.
    return static_cast<AlertInfoList *>(nasalert::host::allocate_record(sizeof(AlertInfoList)));
}

// Until it is linked, the record belongs to the caller; findMappingAlertInfo releases it with
// std::free.
AlertInfoNode *getAlertInfoNode(void) {
    return static_cast<AlertInfoNode *>(nasalert::host::allocate_record(sizeof(AlertInfoNode)));
}

int isAlertInfoEmpty(const AlertInfoList *list) {
    return list == nullptr || list->count == 0 ? 1 : 0;
}

void insertAlertInfoNode(AlertInfoList *list, const AlertInfoNode *source) {
    if (list == nullptr || source == nullptr)
        return;
    // Without memory nothing is added, and the caller is not told.
    if (AlertInfoNode *node = nasalert::append_presented_record(list))
        copy_presented_fields(node, source);
}

AlertInfoList *reSortAlertSeqNumByInfo(AlertInfoList *list) {
    return nasalert::lists::renumber(list, 0);
}

void freeAlertInfoList(AlertInfoList *list) {
    nasalert::lists::release(list);
}

void printAlertInfoList(const AlertInfoList *list) {
    // No lock is taken, so the caller must keep other threads from changing the list meanwhile.
    if (list == nullptr)
        return;
    for (const AlertInfoNode *node = list->head; node != nullptr; node = node->next)
        print_record(node);
}

} // extern "C"
