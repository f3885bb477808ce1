// Access to the host's configuration store.
#include "diag/configuration.h"

#include "xmldbc.h"

namespace nasalert {

int config_int(const char *key) {
    return xml_get_int(key);
}

} // namespace nasalert
