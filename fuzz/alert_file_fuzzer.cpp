// The alert file reader on arbitrary file contents. Whatever it parses must
// survive a write and a second read unchanged: the writer's escaping and
// the reader's parsing agree, so no stored alert is lost or altered by a
// rewrite.
#include "fuzz/fuzz_root.h"
#include "nasalert.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAlertFile[] = "/var/log/alert.xml";

bool same_record(const AlertXMLNode &a, const AlertXMLNode &b) {
    return a.customer == b.customer && a.alertCode == b.alertCode && a.alertID == b.alertID &&
           a.alertTime == b.alertTime && a.counts == b.counts &&
           std::strncmp(a.parameter, b.parameter, sizeof a.parameter) == 0;
}

void check_round_trip(AlertXMLList *first) {
    if (createAlertXml(kAlertFile, first) != 0 && first->count == 0)
        return;
    AlertXMLList *second = initAlertXMLList();
    if (readAlertXml(kAlertFile, second) != 0 || second->count != first->count)
        std::abort();
    for (const AlertXMLNode *a = first->head, *b = second->head; a != nullptr; a = a->next, b = b->next)
        if (b == nullptr || !same_record(*a, *b))
            std::abort();
    freeAlertXMLList(second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nasalert::fuzz::write_fixed(kAlertFile, data, size);
    AlertXMLList *list = initAlertXMLList();
    if (list == nullptr)
        return 0;
    if (readAlertXml(kAlertFile, list) == 0)
        check_round_trip(list);
    freeAlertXMLList(list);
    return 0;
}
