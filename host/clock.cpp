// The clock.
#include "host/host.h"

#include <ctime>

namespace nasalert::host {

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace nasalert::host
