// Both alert lists seen from a test: owned stored and presented lists, and
// the numbers of a list's records in list order.
#pragma once

#include "nasalert.h"

#include <memory>
#include <vector>

namespace nasalert::test {

struct ListRelease {
    void operator()(AlertXMLList *list) const { freeAlertXMLList(list); }
};
using List = std::unique_ptr<AlertXMLList, ListRelease>;

struct InfoListRelease {
    void operator()(AlertInfoList *list) const { freeAlertInfoList(list); }
};
using InfoList = std::unique_ptr<AlertInfoList, InfoListRelease>;

template <typename List> std::vector<int> seqs_of(const List *list) {
    std::vector<int> out;
    for (auto *n = list->head; n != nullptr; n = n->next)
        out.push_back(n->alertSeqNum);
    return out;
}

} // namespace nasalert::test
