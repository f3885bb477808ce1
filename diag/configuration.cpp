// Access to the host's configuration store.
#include "diag/configuration.h"

#include "xmldbc.h"

namespace nasalert {

int config_int(const char *key) {
    return xml_get_int(key);
}

bool passes_threshold(int threshold, int alert_code) {
    switch (threshold) {
    case 0:
        return alert_code < 1000;
    case 1:
        return alert_code < 2000;
    case 2:
        return true;
    default:
        return false;
    }
}

} // namespace nasalert
