#include "remove/acknowledge.h"

#include "diag/debug_channel.h"
#include "host/host.h"

namespace nasalert {

namespace {

thread_local HeldAcknowledgements *held = nullptr;

void report_not_started(int alert_id) {
    format_message("Can not update alert info to QOR [%d] \n", alert_id);
}

} // namespace

void acknowledge_removed(int alert_id) {
    if (held != nullptr) {
        held->ids_.push_back(alert_id);
        return;
    }
    if (!host::start_acknowledge(alert_id))
        report_not_started(alert_id);
}

void acknowledge_all_removed(const std::vector<int> &alert_ids) {
    std::vector<bool> started = host::start_acknowledgements(alert_ids);
    for (std::size_t i = 0; i < alert_ids.size(); ++i)
        if (!started[i])
            report_not_started(alert_ids[i]);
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
