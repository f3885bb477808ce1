// Fixed host paths and the development root.
#include "host/host.h"

#include <cstdlib>

namespace nasalert::host {

std::string resolve(std::string_view fixed_path) {
#ifdef NASALERT_ROOT_OVERRIDE
    // Read at every use, so that a test or the demo can move the root.
    const char *root = secure_getenv("NASALERT_ROOT");
    if (root != nullptr && root[0] != '\0' && !fixed_path.empty() && fixed_path[0] == '/') {
        std::string path(root);
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        path.append(fixed_path);
        return path;
    }
#endif
    return std::string(fixed_path);
}

} // namespace nasalert::host
