// Both alert lists seen from a test: owned presented lists, and the numbers
// of a list's records in list order.
#pragma once

#include "nasalert.h"

#include <memory>
#include <vector>

namespace nasalert::test {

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
