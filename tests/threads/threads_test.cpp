// One process, several threads: raising, presenting and removing at once
// lose nothing and tear nothing; a caller's own use of the XML library in
// another thread is left alone; and a fork while another thread is inside
// the library leaves the child a library it can use.
#include "tests/support/alert_records.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <pthread.h>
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

// Eight threads raise the same parameterless code and a code of their own
// bay: every occurrence is counted, none is lost to another thread's
// rewrite of the alert file, and no record is doubled.
TEST_F(Threads, EightRaisersLoseNoOccurrence) {
    constexpr int kRaisers = 8, kEach = 6;
    sandbox.set_config("/system_mgr/mail/alert_type", -1); // no announcements: fewer commands
    in_threads(kRaisers, [](int t) {
        std::string bay = std::to_string(t);
        for (int i = 0; i < kEach; ++i) {
            fireAlert(t, kParameterless, nullptr);
            fireAlert(t, kCodeWithValue, bay.c_str());
        }
    });
    std::map<std::pair<int, std::string>, std::vector<unsigned>> counts;
    for (const Stored &s : stored_records())
        counts[{s.code, s.parameter}].push_back(s.counts);
    std::map<std::pair<int, std::string>, std::vector<unsigned>> expected;
    expected[{kParameterless, ""}] = {kRaisers * kEach};
    for (int t = 0; t < kRaisers; ++t)
        expected[{kCodeWithValue, std::to_string(t)}] = {kEach};
    EXPECT_EQ(counts, expected);
    // Each merge withdrew the identifier it replaced: issued = kept + acknowledged.
    int issued = sandbox.last_issued_id();
    EXPECT_EQ(issued, 2 * kRaisers * kEach);
    EXPECT_EQ(sandbox.wait_for("ackAlert.sh", std::size_t(issued) - expected.size()).size(),
              std::size_t(issued) - expected.size());
}

// Presented texts, as a single thread presents them in French.
std::map<std::pair<int, std::string>, std::string> french_messages(const std::vector<std::string> &bays) {
    std::map<std::pair<int, std::string>, std::string> out;
    readAlertInfoFromFile(1);
    for (const std::string &bay : bays) {
        AlertXMLNode stored = {};
        stored.alertCode = bay.empty() ? kParameterless : kCodeWithValue;
        std::snprintf(stored.parameter, sizeof stored.parameter, "%s", bay.c_str());
        stored.counts = 1;
        AlertInfoNode *node = findMappingAlertInfo(&stored);
        out[{stored.alertCode, bay}] = node->alertMSG;
        std::free(node);
    }
    return out;
}

// What is wrong with one presented list: its numbering, its count, or a
// text not in the configured language (a raise loads English for the event
// log and the system log).
std::string fault_in(const AlertInfoList *list,
                     const std::map<std::pair<int, std::string>, std::string> &french) {
    int n = 0;
    for (const AlertInfoNode *node = list->head; node != nullptr; node = node->next) {
        if (node->alertSeqNum != ++n)
            return "numbered " + std::to_string(node->alertSeqNum) + " at " + std::to_string(n);
        auto it = french.find({node->alertCode, node->parameter});
        if (it == french.end() || it->second != node->alertMSG)
            return std::string("text \"") + node->alertMSG + "\"";
    }
    return n == list->count ? "" : "count " + std::to_string(list->count) + " of " + std::to_string(n);
}

// Two threads raise, two present, one removes by position, by code and by
// band: every list presented is whole and in French, and every
// identifier issued ends up either in the file or acknowledged, once.
TEST_F(Threads, PresentersSeeWholeListsWhileOthersRaiseAndRemove) {
    sandbox.set_config("/language", 1);
    const std::vector<std::string> bays = {"", "1", "2", "3"};
    const auto french = french_messages(bays);
    std::atomic<int> raisers_left{2};
    std::vector<std::string> faults;
    std::mutex faults_mutex;
    in_threads(5, [&](int t) {
        if (t < 2) {
            for (int i = 0; i < 12; ++i) {
                const std::string &bay = bays[std::size_t(i + t) % bays.size()];
                fireAlert(t, bay.empty() ? kParameterless : kCodeWithValue, bay.c_str());
            }
            --raisers_left;
        } else if (t < 4) {
            while (raisers_left > 0) {
                AlertInfoList *list = getAlertInfo();
                std::string fault = list != nullptr ? fault_in(list, french) : "no list";
                freeAlertInfoList(list);
                if (!fault.empty()) {
                    std::lock_guard<std::mutex> hold(faults_mutex);
                    faults.push_back(fault);
                }
            }
        } else {
            for (int i = 0; raisers_left > 0; ++i) {
                switch (i % 3) {
                case 0:
                    removeSingleAlertInfo(0, 1);
                    break;
                case 1:
                    removeAlertsByAlertCode(0, kCodeWithValue, 1, "2");
                    break;
                default:
                    removeWarningOrInfoAlert(2001); // none in that band: leaves the file alone
                }
            }
        }
    });
    EXPECT_EQ(faults, std::vector<std::string>());
    std::map<int, int> seen;
    for (const Stored &s : stored_records())
        ++seen[s.id];
    int issued = sandbox.last_issued_id();
    std::size_t withdrawn = std::size_t(issued) - seen.size();
    for (const Command &ack : sandbox.wait_for("ackAlert.sh", withdrawn))
        ++seen[std::atoi(ack.args().at(0).c_str())];
    EXPECT_EQ(issued, 24);
    for (int id = 1; id <= issued; ++id)
        EXPECT_EQ(seen[id], 1) << "identifier " << id;
    EXPECT_EQ(seen.size(), std::size_t(issued));
}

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

// One thread is inside the library (its registration command is slow)
// when another forks: the child raises and presents, and ends normally.
TEST_F(Threads, ForkWhileAnotherThreadIsInsideTheLibrary) {
    sandbox.set_config("/system_mgr/mail/alert_type", -1);
    Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "veltAlert.sh=300");
    // Detached, so that the child, which can never join it, holds no
    // thread left unjoined.
    std::promise<void> done;
    std::future<void> busy = done.get_future();
    std::thread([done = std::move(done)]() mutable {
        fireAlert(0, kParameterless, nullptr);
        done.set_value();
    }).detach();
    if (sandbox.wait_for("veltAlert.sh", 1).size() != 1u) {
        busy.wait();
        FAIL() << "the busy thread's registration command never started";
    }
    int outcome = run_in_child(
        [] {
            ::unsetenv("NASALERT_STANDIN_SLEEP_MS");
            fireAlert(0, kCodeWithValue, "4");
            AlertInfoList *list = getAlertInfo();
            bool ok = false;
            for (const AlertInfoNode *n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
                ok = ok || (n->alertCode == kCodeWithValue && std::strcmp(n->parameter, "4") == 0);
            freeAlertInfoList(list);
            return ok ? 0 : 1;
        },
        std::chrono::seconds(30));
    busy.wait();
    EXPECT_EQ(outcome, 0) << (outcome == kChildHung ? "hung" : "ended with " + std::to_string(outcome));
}

// Threads raise back to back while another forks, a few times over: each
// fork waits for the raise under way only, and the raisers' next calls wait
// behind it. The child's copy of the count says how many raises ended
// before it: the one under way, one that began before the fork asked, and
// one whose count was not yet added when the fork asked.
TEST_F(Threads, ForkWaitsOnlyForTheCallUnderWay) {
    constexpr int kRaisers = 4, kForks = 5;
    sandbox.set_config("/system_mgr/mail/alert_type", -1);
    std::atomic<int> raised{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> raisers;
    for (int t = 0; t < kRaisers; ++t)
        raisers.emplace_back([&] {
            while (!stop) {
                fireAlert(0, kParameterless, nullptr);
                ++raised;
            }
        });
    int most = 0;
    for (int fork = 0; fork < kForks; ++fork) {
        int soon = raised.load() + kRaisers;
        eventually([&] { return raised.load() >= soon; }, std::chrono::seconds(60),
                   std::chrono::milliseconds(1));
        int before = raised.load();
        most = std::max(most, run_in_child([&] { return std::min(raised.load() - before, 100); }));
    }
    stop = true;
    for (std::thread &t : raisers)
        t.join();
    EXPECT_LE(most, 3) << "raises that ended while a fork waited";
}

// A cancel sent while a raise waits for its slow LED script takes effect
// only once the raise has returned, at the caller's next cancellation
// point: the process goes on, the alert is recorded, and the caller's
// cancellation state is its own again.
TEST_F(Threads, CancelDuringARaiseTakesEffectAfterIt) {
    constexpr int kCancelledAfterTheCall = 0, kNotCancelled = 1, kCancelledInside = 2, kNotRecorded = 3;
    int outcome = run_in_child([this]() -> int {
        Sandbox::set_standin("NASALERT_STANDIN_SLEEP_MS", "alert_led.sh=1000");
        static std::atomic<bool> returned{false}, went_on{false};
        pthread_t thread;
        auto body = [](void *) -> void * {
            fireAlert(0, kCodeWithValue, "1");
            returned = true;
            pthread_testcancel();
            went_on = true;
            return nullptr;
        };
        if (pthread_create(&thread, nullptr, body, nullptr) != 0)
            return kChildSkipped;
        if (sandbox.wait_for("alert_led.sh", 1).size() != 1u)
            return kChildSkipped;
        pthread_cancel(thread);
        void *result = nullptr;
        pthread_join(thread, &result);
        if (result != PTHREAD_CANCELED)
            return kNotCancelled;
        if (!returned || went_on)
            return kCancelledInside;
        return stored_records().size() == 1u ? kCancelledAfterTheCall : kNotRecorded;
    });
    EXPECT_EQ(outcome, kCancelledAfterTheCall)
        << (outcome > 128 ? "the process died of signal " + std::to_string(outcome - 128) : "");
}

} // namespace
} // namespace nasalert::test
