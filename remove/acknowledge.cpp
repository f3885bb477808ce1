#include "remove/acknowledge.h"

#include "diag/debug_channel.h"
#include "host/host.h"

#include <cstdio>

namespace nasalert {

namespace {

host::Argv acknowledge_command(int alert_id) {
    char id[16];
    std::snprintf(id, sizeof id, "%04d", alert_id);
    return {host::kAcknowledge, id};
}

} // namespace

bool start_acknowledge(int alert_id) {
    return host::run_background(acknowledge_command(alert_id));
}

void acknowledge_removed(int alert_id) {
    if (!start_acknowledge(alert_id))
        format_message("Can not update alert info to QOR [%d] \n", alert_id);
}

void acknowledge_all_removed(const std::vector<int> &alert_ids) {
    std::vector<host::Argv> commands;
    commands.reserve(alert_ids.size());
    for (int id : alert_ids)
        commands.push_back(acknowledge_command(id));
    std::vector<bool> started = host::run_background_all(commands);
    for (std::size_t i = 0; i < alert_ids.size(); ++i)
        if (!started[i])
            format_message("Can not update alert info to QOR [%d] \n", alert_ids[i]);
}

} // namespace nasalert
