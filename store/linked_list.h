// What both alert lists share: singly linked records allocated one by one,
// with a record count, a head and a tail.
#pragma once

#include <cstdlib>
#include <utility>

namespace nasalert::lists {

// Numbers the records from `first` on, in list order.
template <typename List> List *renumber(List *list, int first) {
    if (list == nullptr)
        return nullptr;
    for (auto *node = list->head; node != nullptr; node = node->next)
        node->alertSeqNum = first++;
    return list;
}

// The first record that `match` accepts and the record before it (null
// for the head); both null when none matches.
template <typename List, typename Match> auto find(List *list, Match match) {
    decltype(list->head) prev = nullptr;
    for (auto *node = list->head; node != nullptr; prev = node, node = node->next)
        if (match(*node))
            return std::make_pair(prev, node);
    return std::make_pair(decltype(list->head){}, decltype(list->head){});
}

// Appends `node` at the tail.
template <typename List> void append(List *list, decltype(list->head) node) {
    node->next = nullptr;
    if (list->count == 0)
        list->head = node;
    else
        list->tail->next = node;
    list->tail = node;
    ++list->count;
}

// Takes `node`, which follows `prev` (null for the head), out of the list.
template <typename List> void unlink(List *list, decltype(list->head) prev, decltype(list->head) node) {
    if (prev == nullptr)
        list->head = node->next;
    else
        prev->next = node->next;
    if (list->tail == node)
        list->tail = prev;
    node->next = nullptr;
    --list->count;
}

// Frees the records the count says the list holds, then the list.
template <typename List> void release(List *list) {
    if (list == nullptr)
        return;
    while (list->count > 0 && list->head != nullptr) {
        auto *node = list->head;
        list->head = list->count == 1 ? nullptr : node->next;
        if (list->head == nullptr)
            list->tail = nullptr;
        --list->count;
        std::free(node);
    }
    std::free(list);
}

} // namespace nasalert::lists
