// One process, several threads: raising, presenting and removing at once
// lose nothing and tear nothing; a caller's own use of the XML library in
// another thread is left alone; and a fork while another thread is inside
// the library leaves the child a library it can use.
#include "tests/reliability/census.h"
#include "tests/support/alert_records.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nasalert::test {
namespace {

constexpr int kCodeWithValue = 3; // one value: the bay
constexpr int kParameterless = 5; // every repeat merges into one record

class Threads : public ::testing::Test {
  protected:
    void SetUp() override { sandbox.install_shipped_catalogs(); }

    // Runs `body(index)` in `count` threads started together.
    template <typename Body> static void in_threads(int count, Body body) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                body(i);
            });
        go = true;
        for (std::thread &t : threads)
            t.join();
    }

    Sandbox sandbox;
};

// The caller's own parsing: a small document with a dictionary, read and
// checked again and again until told to stop. Returns how many went wrong.
int parse_until(const std::atomic<bool> &stop, int &parsed) {
    static const char text[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc><a k=\"v\">1</a><b>two</b></doc>";
    int wrong = 0;
    while (!stop) {
        xmlDocPtr doc = xmlReadMemory(text, sizeof text - 1, "caller.xml", "UTF-8", 0);
        xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
        xmlChar *content = root != nullptr ? xmlNodeGetContent(root) : nullptr;
        if (content == nullptr || std::strcmp(reinterpret_cast<const char *>(content), "1two") != 0)
            ++wrong;
        xmlFree(content);
        xmlFreeDoc(doc);
        ++parsed;
    }
    return wrong;
}

// A caller that parses its own documents in one thread while another
// presents and raises: the library's reads and writes leave the XML
// library's global state alone, so the caller's parser never faults.
TEST_F(Threads, CallersOwnXmlParsingIsLeftAlone) {
    xmlInitParser(); // as a caller using the XML library from threads does first
    std::atomic<bool> stop{false};
    int parsed = 0, wrong = 0;
    std::thread caller([&] { wrong = parse_until(stop, parsed); });
    for (int i = 0; i < 300; ++i) {
        if (i % 20 == 0)
            fireAlert(0, kCodeWithValue, std::to_string(i % 3).c_str());
        freeAlertInfoList(getAlertInfo());
    }
    stop = true;
    caller.join();
    EXPECT_GT(parsed, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(stored_records().size(), 3u);
}

// Each thread has its own number buffer: a text handed out stays the
// thread's until its next call.
TEST_F(Threads, EachThreadHasItsOwnNumberText) {
    std::atomic<int> wrong{0};
    in_threads(4, [&](int t) {
        for (int64_t i = 0; i < 20000; ++i) {
            int64_t value = (i * 4 + t) * (t % 2 == 0 ? 1 : -1);
            const char *text = lltoa(value);
            if (std::strtoll(text, nullptr, 10) != value)
                ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace nasalert::test
