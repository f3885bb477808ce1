// getAlertInfo over 10 to 5000 stored alerts, against the least any
// implementation of the interface must do: parse the same file with
// libxml2 (and release the parser's state, as every read must), allocate
// one zeroed presented record per stored alert one by one, free them, and
// read the two catalog files of the language.
#include "bench/bench_root.h"
#include "bench/heap_meter.h"
#include "nasalert.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>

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
    xmlCleanupParser();
    read_whole(root.path("/etc/nas/strings/en_US/alertmessages.txt"));
    read_whole(root.path("/etc/nas/strings/en_US/systemmessages.txt"));
}

void BM_GetAlertInfo(benchmark::State &state) {
    store_alerts(static_cast<int>(state.range(0)));
    for (auto _ : state)
        freeAlertInfoList(getAlertInfo());

    // One call measured for its heap: the peak above what was in use
    // before, and what it handed back (the list).
    std::size_t before = heap_in_use();
    reset_heap_peak();
    AlertInfoList *list = getAlertInfo();
    std::size_t peak = heap_peak() - before, kept = heap_in_use() - before;
    state.counters["alerts"] = list != nullptr ? list->count : -1;
    freeAlertInfoList(list);
    state.counters["peak_heap"] = static_cast<double>(peak);
    state.counters["list_bytes"] = static_cast<double>(kept);
}

void BM_PresentReference(benchmark::State &state) {
    store_alerts(static_cast<int>(state.range(0)));
    for (auto _ : state)
        reference_once();
}

BENCHMARK(BM_GetAlertInfo)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentReference)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nasalert::bench
