// The stored alert list: one record per current alert, in file order or in
// severity order (critical, warning, info; newest first within a band).
#include "catalogue/definitions.h"
#include "host/host.h"
#include "nasalert.h"
#include "store/alert_file.h"
#include "store/linked_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using nasalert::severity_band;

void link_as_only(AlertXMLList *list, AlertXMLNode *node) {
    node->next = nullptr;
    list->head = node;
    list->tail = node;
}

// The list must hold at least one record, since the old tail is written through.
void link_after_tail(AlertXMLList *list, AlertXMLNode *node) {
    node->next = nullptr;
    list->tail->next = node;
    list->tail = node;
}

// In front of every record of its own band and behind every record of a
// more severe band.
void link_in_severity_order(AlertXMLList *list, AlertXMLNode *node) {
    int band = severity_band(node->alertCode);
    // Equality counts here, so a new record goes in front of a head of its own band, which keeps
    // the newest first.
    if (band <= severity_band(list->head->alertCode)) {
        node->next = list->head;
        list->head = node;
        return;
    }
    // The head is already known to be more severe, so the search starts at the record after it.
    // With bands 1, 2, 2, 3 and a new record of band 2, it stops at once and links between 1 and
    // the first 2. The tail stays as it is, because a record still follows the new one.
    for (AlertXMLNode *prev = list->head; prev->next != nullptr; prev = prev->next) {
        if (severity_band(prev->next->alertCode) >= band) {
            node->next = prev->next;
            prev->next = node;
            return;
        }
    }
    link_after_tail(list, node);
}

} // namespace

void nasalert::link_stored_record(AlertXMLList *list, AlertXMLNode *node, int mode) {
    // Numbers count from 0 in order of arrival, not of position: the third record gets 2 even when
    // severity puts it at the head. reSortAlertSeqNum brings numbers and positions together.
    node->alertSeqNum = list->count;
    // An empty list must be handled first, as the other two branches dereference its head or tail.
    if (list->count == 0)
        link_as_only(list, node);
    else if (mode == 1)
        link_after_tail(list, node);
    else
        link_in_severity_order(list, node);
    ++list->count;
}

extern "C" {

AlertXMLList *initAlertXMLList(void) {
    return static_cast<AlertXMLList *>(nasalert::host::allocate_record(sizeof(AlertXMLList)));
}

AlertXMLNode *getAlertXMLNode(void) {
    return static_cast<AlertXMLNode *>(nasalert::host::allocate_record(sizeof(AlertXMLNode)));
}

int isAlertXMLEmpty(const AlertXMLList *list) {
    return list == nullptr || list->count == 0 ? 1 : 0;
}

void insertAlertXMLNode(AlertXMLList *list, const AlertXMLNode *source, int mode) {
    if (list == nullptr || source == nullptr)
        return;
    AlertXMLNode *node = getAlertXMLNode();
    if (node == nullptr) {
        std::puts("Can not get AlertXMLNode ");
        return;
    }
    // The list gets its own node, so the caller keeps `source`. Linking follows the copy and sets
    // the node's number and `next` itself.
    nasalert::copy_fields(node, source);
    nasalert::link_stored_record(list, node, mode);
}

AlertXMLList *reSortAlertSeqNum(AlertXMLList *list) {
    return nasalert::lists::renumber(list, 0);
}

// Removes only the first match and returns its alert code, or -1 for a null list or an unknown ID.
// The remaining records keep their numbers, leaving a gap until they are renumbered.
int removeNodeByAlertID(AlertXMLList *list, int alertID) {
    if (list == nullptr)
        return -1;
    auto [prev, node] =
        nasalert::lists::find(list, [&](const AlertXMLNode &n) { return n.alertID == alertID; });
    if (node == nullptr)
        return -1;
    nasalert::lists::unlink(list, prev, node);
    // Read before the node is freed, as the code is the return value.
    int code = node->alertCode;
    std::free(node);
    return code;
}

void freeAlertXMLList(AlertXMLList *list) {
    nasalert::lists::release(list);
}

void printAlertXMLList(const AlertXMLList *list) {
    if (list == nullptr)
        return;
    for (const AlertXMLNode *node = list->head; node != nullptr; node = node->next) {
        std::printf("customer = %d\n", node->customer);
        std::printf("alertSeqNum = %d\n", node->alertSeqNum);
        std::printf("alertCode = %d\n", node->alertCode);
        std::printf("alertID = %d\n", node->alertID);
        std::printf("alertTime = %ld\n", static_cast<long>(node->alertTime));
        std::printf("inputParameter [%s] \n", node->parameter);
        std::printf("counts [%u] \n", node->counts);
    }
}

} // extern "C"
