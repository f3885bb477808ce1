// The host commands that the library runs with arguments of its own making:
// the acknowledgement of an occurrence, sync, and the flash mirror; and the
// bound of an operation's waits that follows from its commands.
#include "host/host.h"

#include <cstdio>
#include <utility>

namespace nasalert::host {

namespace {

// The identifier written with at least four digits.
Argv acknowledge_command(int alert_id) {
    char id[16];
    std::snprintf(id, sizeof id, "%04d", alert_id);
    return {kAcknowledge, id};
}

} // namespace

bool start_acknowledge(int alert_id) {
    return run_background(acknowledge_command(alert_id));
}

void start_acknowledge_unexamined(int alert_id, std::string if_not_started) {
    start_unexamined(acknowledge_command(alert_id), std::move(if_not_started));
}

int longest_hold_ms() {
    constexpr int commands = sizeof kWaitedForByARaise / sizeof kWaitedForByARaise[0];
    return commands * (command_deadline_ms() + kKillGraceMs);
}

int lock_wait_bound_ms() {
    constexpr int kFileWorkMs = 2000; // the alert file's read and rewrite, at its largest
    return longest_hold_ms() + kFileWorkMs;
}

void sync_disks() {
    run_unexamined({kSync});
}

int mirror_alert_file() {
    std::string copy = std::string("cp -f ") + kAlertFile + " " + kMirrorDir + ".";
    return run_unexamined({kFlashAccess, copy});
}

} // namespace nasalert::host
