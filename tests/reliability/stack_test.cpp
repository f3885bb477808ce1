// The calling thread's stack: every exported operation, run on a thread
// whose stack was painted beforehand, touches no more of it than the header
// promises, and runs to its end on a thread of 32 KiB.
#include "tests/reliability/census.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_DEFINED(address, size) ((void)(address), (void)(size))
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NASALERT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NASALERT_SANITIZED 1
#endif
#endif

namespace nasalert::test {
namespace {

// What the header promises each operation needs of the caller's stack.
constexpr std::size_t kPromised = 16 * 1024;
constexpr std::size_t kSmallThread = 32 * 1024;
constexpr std::size_t kPainted = 1024 * 1024;
constexpr unsigned char kPaint = 0xa5;

struct Run {
    const std::function<void()> *operation;
    std::uintptr_t entry; // the thread function's own frame
};

void *run_operation(void *arg) {
    auto *run = static_cast<Run *>(arg);
    volatile char here = 0;
    run->entry = reinterpret_cast<std::uintptr_t>(&here);
    (*run->operation)();
    return nullptr;
}

// The most of its stack `operation` used below the thread function's frame,
// found as the lowest byte of a painted stack that no longer holds the
// paint.
std::size_t peak_stack_use(const std::function<void()> &operation) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void *mapping =
        ::mmap(nullptr, kPainted + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return SIZE_MAX;
    auto *low = static_cast<unsigned char *>(mapping);
    ::mprotect(low, page, PROT_NONE); // an overflow faults rather than writes elsewhere
    unsigned char *stack = low + page;
    std::memset(stack, kPaint, kPainted);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kPainted);
    Run run = {&operation, 0};
    pthread_t thread;
    std::size_t used = SIZE_MAX;
    if (pthread_create(&thread, &attr, run_operation, &run) == 0) {
        pthread_join(thread, nullptr);
        // Under valgrind a stack whose thread has ended cannot be read
        // until it is declared readable again; elsewhere this is nothing.
        VALGRIND_MAKE_MEM_DEFINED(stack, kPainted);
        unsigned char *deepest =
            std::find_if(stack, stack + kPainted, [](unsigned char c) { return c != kPaint; });
        used = run.entry - reinterpret_cast<std::uintptr_t>(deepest);
    }
    pthread_attr_destroy(&attr);
    ::munmap(mapping, kPainted + page);
    return used;
}

// Whether `operation` runs to its end on a thread of `size` bytes of stack.
bool runs_on_stack_of(std::size_t size, const std::function<void()> &operation) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    Run run = {&operation, 0};
    pthread_t thread;
    bool ran = pthread_create(&thread, &attr, run_operation, &run) == 0 && pthread_join(thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ran;
}

class Stack : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.install_shipped_catalogs();
        std::string debug_file = sandbox.path("/var/log/alert-debug.log");
        sandbox.write("/tmp/dbg_alert", debug_file); // the traces' paths too
    }

    // An alert file with a few records, as before each operation.
    void fill_alert_file() const {
        sandbox.write("/var/log/alert.xml", alert_file_text({{0, 7, 3, 10, "1", 1},
                                                             {0, 8, 1003, 20, "", 2},
                                                             {0, 9, 2001, 30, "x", 1},
                                                             {0, 10, 209, 40, "1,2", 1}}));
    }

    Sandbox sandbox;
};

struct Operation {
    const char *name;
    std::function<void()> body;
};

AlertXMLNode stored_record(int code, const char *parameter) {
    AlertXMLNode node = {};
    node.alertCode = code;
    std::snprintf(node.parameter, sizeof node.parameter, "%s", parameter);
    node.counts = 3;
    return node;
}

std::vector<Operation> every_operation() {
    static char number_text[32];
    return {
        {"fireAlert", [] { fireAlert(0, 3, "1"); }},
        {"fireAlert 2222", [] { fireAlert(0, 2222, "1,2"); }},
        {"addAlertInfo", [] { addAlertInfo(0, 1003, nullptr); }},
        {"updateAlertToQOR", [] { updateAlertToQOR(209, "1,2"); }},
        {"getAlertInfo", [] { freeAlertInfoList(getAlertInfo()); }},
        {"findMappingAlertInfo",
         [] {
             AlertXMLNode node = stored_record(209, "1,2");
             std::free(findMappingAlertInfo(&node));
         }},
        {"createAlertXmlByInfo",
         [] {
             AlertInfoList *list = getAlertInfo();
             createAlertXmlByInfo("/var/log/alert.xml", list);
             freeAlertInfoList(list);
         }},
        {"printAlertInfoList",
         [] {
             AlertInfoList *list = getAlertInfo();
             printAlertInfoList(list);
             removeAlertInfoNode(list, 1);
             removeAllAlertInfoNodeByAlertCode(list, 2001, 1, "x");
             freeAlertInfoList(list);
         }},
        {"removeQORAlert", [] { removeQORAlert(0, 8); }},
        {"removeSingleAlertInfo", [] { removeSingleAlertInfo(0, 2); }},
        {"removeAlertsByAlertCode", [] { removeAlertsByAlertCode(0, 3, 1, "1"); }},
        {"removeAllAlertInfo", [] { removeAllAlertInfo(); }},
        {"removeWarningOrInfoAlert", [] { removeWarningOrInfoAlert(1001); }},
        {"readAlertXml and the stored list",
         [] {
             AlertXMLList *list = initAlertXMLList();
             readAlertXml("/var/log/alert.xml", list);
             AlertXMLNode node = stored_record(5, "");
             insertAlertXMLNode(list, &node, 0);
             isNeedToCreateNewNode(list, 3, "1");
             removeNodeByAlertID(list, 7);
             reSortAlertSeqNum(list);
             printAlertXMLList(list);
             createAlertXml("/var/log/alert.xml", list);
             freeAlertXMLList(list);
         }},
        {"catalog loads",
         [] {
             readAlertInfoFromFile(-1);
             readSystemMsgFromFile(-1);
             getSystemInfoText("NAS_INFO");
         }},
        {"substitution",
         [] {
             char out[2048];
             prepareVariableSubstitute("1,2,3", "%1 and %2 then %3", out);
             prepareVariableSubstituteForSnmp(3, "1,2,3", "\"%s %s %s\"", out);
             char slots[6 * 512] = {};
             combineAlertDesc(out, &alert_table[findThelertCodeInTable(209)], slots);
             findThelertCodeInFilter(3, alert_mail_filter, NASALERT_MAIL_FILTER_COUNT);
             findTheMappingSNMPInTable(3);
         }},
        {"XML tools",
         [] {
             xmlDocPtr doc = xmlReadMemory("<a><b>x&amp;y</b></a>", 21, nullptr, nullptr, 0);
             char dest[64];
             searchXmlChildren(xmlDocGetRootElement(doc), "b", dest, sizeof dest);
             xmlFreeDoc(doc);
             char text[64] = "a&b";
             convertXmlString(text);
             std::snprintf(number_text, sizeof number_text, "%s", lltoa(INT64_MIN));
         }},
        {"initAlertDebug", [] { initAlertDebug(); }},
        {"lock_reg",
         [] {
             int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             lock_reg(fd, F_GETLK64, F_RDLCK, 0, SEEK_SET, 0);
             ::close(fd);
         }},
    };
}

// Under a sanitizer every frame is larger, and a command's child takes
// 32 KiB of the caller's frame: the promise is for the firmware's builds.
#ifdef NASALERT_SANITIZED
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "a sanitizer's frames are larger than the firmware's"
#else
#define SKIP_UNDER_SANITIZERS()
#endif

TEST_F(Stack, EveryOperationUsesNoMoreOfTheCallersStackThanPromised) {
    SKIP_UNDER_SANITIZERS();
    std::size_t most = 0;
    for (const Operation &operation : every_operation()) {
        fill_alert_file();
        std::size_t used = 0;
        stdout_of([&] { used = peak_stack_use(operation.body); }); // the traces of debug mode
        std::cout << "[ STACK    ] " << operation.name << ": " << used << " bytes\n";
        EXPECT_LE(used, kPromised) << operation.name;
        most = std::max(most, used);
    }
    std::cout << "[ STACK    ] most: " << most << " bytes\n";
}

// A thread of 32 KiB, of which the C library keeps some for itself: each
// operation runs to its end there, in a child so that an overflow fails
// the case rather than the program.
TEST_F(Stack, EveryOperationRunsOnAThreadOf32KiB) {
    SKIP_UNDER_SANITIZERS();
    for (const Operation &operation : every_operation()) {
        fill_alert_file();
        int outcome = 0;
        stdout_of([&] {
            outcome = run_in_child([&] { return runs_on_stack_of(kSmallThread, operation.body) ? 0 : 1; });
        });
        EXPECT_EQ(outcome, 0) << operation.name
                              << (outcome > 128 ? ": died of signal " + std::to_string(outcome - 128) : "");
    }
}

} // namespace
} // namespace nasalert::test
