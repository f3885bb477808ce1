// Allocation of records that cross the C interface.
#include "host/host.h"
#include "host/testing.h"

#include <cstdlib>

namespace nasalert {

#ifdef NASALERT_ROOT_OVERRIDE
namespace {
int allocations_left = -1; // -1: never fail
}

namespace testing {
void fail_allocations_after(int successful) {
    allocations_left = successful;
}
} // namespace testing
#endif

void *host::allocate_record(std::size_t size) {
#ifdef NASALERT_ROOT_OVERRIDE
    if (allocations_left == 0)
        return nullptr;
    if (allocations_left > 0)
        --allocations_left;
#endif
    return std::calloc(1, size);
}

} // namespace nasalert
