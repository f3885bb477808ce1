// The system text catalog loader on arbitrary catalog files; every text it
// stores must stay within its array.
#include "fuzz/fuzz_root.h"
#include "nasalert.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nasalert::fuzz::write_fixed("/etc/nas/strings/en_US/systemmessages.txt", data, size);
    readSystemMsgFromFile(0);
    for (const SystemText *row = system_txt; row->name != nullptr; ++row)
        if (memchr(row->text, '\0', sizeof row->text) == nullptr)
            std::abort();
    return 0;
}
