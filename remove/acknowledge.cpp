#include "remove/acknowledge.h"

#include "host/host.h"

#include <cstdio>

namespace nasalert {

// The removals' status text for an acknowledgement that could not be
// started; the host layer reports it after its own report of the start.
void acknowledge_removed(int alert_id) {
    char not_started[64];
    std::snprintf(not_started, sizeof not_started, "Can not update alert info to QOR [%d] \n", alert_id);
    host::start_acknowledge_unexamined(alert_id, not_started);
}

void acknowledge_all_removed(const std::vector<int> &alert_ids) {
    const host::CommandBatch batch;
    for (int id : alert_ids)
        acknowledge_removed(id);
}

} // namespace nasalert
