#include "remove/acknowledge.h"

#include "host/host.h"

#include <cstdio>

namespace nasalert {

namespace {

thread_local HeldAcknowledgements *held = nullptr;

} // namespace

// The removals' status text for an acknowledgement that could not be
// started; the host layer reports it after its own report of the start.
void acknowledge_removed(int alert_id) {
    if (held != nullptr) {
        held->ids_.push_back(alert_id);
        return;
    }
    char not_started[64];
    std::snprintf(not_started, sizeof not_started, "Can not update alert info to QOR [%d] \n", alert_id);
    host::start_acknowledge_unexamined(alert_id, not_started);
}

void acknowledge_all_removed(const std::vector<int> &alert_ids) {
    const host::CommandBatch batch;
    for (int id : alert_ids)
        acknowledge_removed(id);
}

HeldAcknowledgements::HeldAcknowledgements() {
    held = this;
}

HeldAcknowledgements::~HeldAcknowledgements() {
    held = nullptr;
}

void HeldAcknowledgements::release() {
    held = nullptr;
    if (!ids_.empty())
        acknowledge_all_removed(ids_);
    ids_.clear();
}

} // namespace nasalert
