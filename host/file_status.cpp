// The status of an open file, as the store looks at the alert file it keeps.
#include "host/host.h"
#include "host/testing.h"

#include <cerrno>
#include <sys/stat.h>

namespace nasalert {

#ifdef NASALERT_ROOT_OVERRIDE
namespace {
int status_error = 0; // 0: never fail
}

namespace testing {
void fail_file_status(int error) {
    status_error = error;
}
} // namespace testing
#endif

int host::status_of(int fd, struct stat &st) {
#ifdef NASALERT_ROOT_OVERRIDE
    if (status_error != 0)
        return status_error;
#endif
    return ::fstat(fd, &st) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

} // namespace nasalert
