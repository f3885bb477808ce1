// The alert message catalog loader on arbitrary catalog files; every text
// it stores must stay within its array.
#include "fuzz/fuzz_root.h"
#include "nasalert.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nasalert::fuzz::write_fixed("/etc/nas/strings/en_US/alertmessages.txt", data, size);
    readAlertInfoFromFile(0);
    for (const AlertDefinition &row : alert_table)
        if (memchr(row.message, '\0', sizeof row.message) == nullptr ||
            memchr(row.description, '\0', sizeof row.description) == nullptr)
            std::abort();
    return 0;
}
