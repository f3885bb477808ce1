#include "remove/acknowledge.h"

#include "diag/debug_channel.h"
#include "host/host.h"

#include <cstdio>

namespace nasalert {

bool start_acknowledge(int alert_id) {
    char id[16];
    std::snprintf(id, sizeof id, "%04d", alert_id);
    return host::run_background({host::kAcknowledge, id});
}

void acknowledge_removed(int alert_id) {
    if (!start_acknowledge(alert_id))
        format_message("Can not update alert info to QOR [%d] \n", alert_id);
}

} // namespace nasalert
