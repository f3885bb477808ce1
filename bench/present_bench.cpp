// getAlertInfo over 10 to 5000 stored alerts, against the least any
// implementation of the interface must do: parse the same file with
// libxml2 (and release the parser's state, as every read must), allocate
// one zeroed presented record per stored alert one by one, free them, and
// read the two catalog files of the language.
//
// The two run side by side in blocks of calls: each block runs mostly in
// the heap that its own kind of call leaves. Alternated call by call, each
// would start in the heap the other has just released, which slowed the
// reference by up to a half and measured the other's leftovers.
#include "bench/bench_root.h"
#include "bench/heap_meter.h"
#include "bench/side_by_side.h"
#include "nasalert.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace nasalert::bench {
namespace {

void store_alerts(int count) {
    bench_root().write("/var/log/alert.xml", BenchRoot::alert_file(count));
}

void read_whole(const std::string &path) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        std::abort();
    char buf[8192];
    while (std::fread(buf, 1, sizeof buf, in) > 0) {
    }
    std::fclose(in);
}

void reference_once() {
    const BenchRoot &root = bench_root();
    xmlDocPtr doc =
        xmlReadFile(root.path("/var/log/alert.xml").c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NODICT);
    AlertInfoNode *head = nullptr;
    for (xmlNodePtr item = xmlDocGetRootElement(doc)->children; item != nullptr; item = item->next) {
        if (item->type != XML_ELEMENT_NODE)
            continue;
        auto *node = static_cast<AlertInfoNode *>(std::calloc(1, sizeof(AlertInfoNode)));
        node->next = head;
        head = node;
    }
    while (head != nullptr) {
        AlertInfoNode *next = head->next;
        std::free(head);
        head = next;
    }
    xmlFreeDoc(doc);
    read_whole(root.path("/etc/nas/strings/en_US/alertmessages.txt"));
    read_whole(root.path("/etc/nas/strings/en_US/systemmessages.txt"));
}

// One call measured for its heap: the peak above what was in use before,
// and what it handed back (the list).
void count_heap_of_one_call(benchmark::State &state) {
    std::size_t before = heap_in_use();
    reset_heap_peak();
    AlertInfoList *list = getAlertInfo();
    std::size_t peak = heap_peak() - before, kept = heap_in_use() - before;
    state.counters["alerts"] = list != nullptr ? list->count : -1;
    freeAlertInfoList(list);
    state.counters["peak_heap"] = static_cast<double>(peak);
    state.counters["list_bytes"] = static_cast<double>(kept);
}

std::function<void()> block_of(int calls, void (*call)()) {
    return [calls, call] {
        for (int i = 0; i < calls; ++i)
            call();
    };
}

void present_once() {
    freeAlertInfoList(getAlertInfo());
}

// range(0) alerts stored, range(1) calls per block; times are per call.
void BM_GetAlertInfoBesideReference(benchmark::State &state) {
    store_alerts(static_cast<int>(state.range(0)));
    const int calls = static_cast<int>(state.range(1));
    std::vector<double> ms = median_ms_side_by_side(
        state, {{{}, block_of(calls, present_once)}, {{}, block_of(calls, reference_once)}});
    state.counters["library_ms"] = ms[0] / calls;
    state.counters["reference_ms"] = ms[1] / calls;
    state.counters["library_per_reference"] = ms[0] / ms[1];
    count_heap_of_one_call(state);
}

BENCHMARK(BM_GetAlertInfoBesideReference)
    ->ArgNames({"alerts", "calls_per_block"})
    ->Args({10, 50})
    ->Args({100, 20})
    ->Args({1000, 5})
    ->Args({5000, 3})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nasalert::bench
