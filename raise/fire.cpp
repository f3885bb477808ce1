// Raising an alert: the definition check, the alert lock, the record, and
// the fan-out to every notification channel.
#include "catalogue/catalogs.h"
#include "catalogue/substitution.h"
#include "diag/configuration.h"
#include "diag/debug_channel.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "nasalert.h"
#include "raise/notifications.h"
#include "raise/recording.h"
#include "store/alert_file.h"
#include "store/alert_lock.h"

#include <string>

namespace nasalert {

namespace {

// Everything after the LED script, for an alert that passed the
// notification threshold.
void announce(const AlertDefinition &definition, const char *parameter) {
    int language = load_alert_texts(-1);
    trace("-->alertMSG [%s] \n", definition.message);
    send_short_message(definition, parameter);
    count_in_analytics(definition.code);
    LogLevels levels = log_levels(definition.priority);
    // The event log, the system log and the trap are written in English,
    // which the table holds already when it was the configured language.
    if (language != 0)
        readAlertInfoFromFile(0);
    char text[kFillAreaSize] = {}; // as much as a filled text takes
    prepareVariableSubstitute(parameter, definition.description, text);
    trace("-->send log [%d][%s]\n", levels.syslog_level, text);
    write_event_log(levels, definition.code, text);
    write_system_log(definition, levels, text);
    send_snmp_trap(definition, parameter);
}

// Without the lock the alert file is not touched, and neither is what
// belongs with a record: the registration (whose identifier nothing would
// keep or withdraw), the e-mail, the acknowledgement of a merged repeat,
// sync and the flash mirror. The notifications that follow still tell the
// operator of the alert.
void report_not_recorded(const AlertLock &lock, int alert_code, const char *parameter) {
    std::string consequence = "alertCode:" + std::to_string(alert_code) + " [" +
                              (parameter != nullptr ? parameter : "") + "] not recorded";
    lock.report(consequence.c_str());
}

// The caller's parameter string in the form the alert file stores it, which
// every channel gets (null for none).
struct StoredParameter {
    explicit StoredParameter(const char *parameter) {
        if (parameter != nullptr)
            stored_parameter(parameter, text);
        value = parameter != nullptr ? text : nullptr;
    }
    char text[NASALERT_PARAMETER_SIZE] = {};
    const char *value;
};

void raise_alert(int customer, int alert_code, const char *caller_parameter) {
    initAlertDebug();
    int row = findThelertCodeInTable(alert_code);
    if (row < 0) {
        trace("No such alertCode [%d].A Deprecated or Newer?\n", alert_code);
        return;
    }
    const AlertDefinition &definition = alert_table[row];
    const StoredParameter stored(caller_parameter);
    const char *parameter = stored.value;
    AlertLock lock;
    // Every command but the registration runs in one batch before the lock
    // is released: sync, the mirror, the LED script, the analytics counter
    // and the logger in turn, then the e-mail script, the acknowledgement,
    // the SMS and the trap.
    const host::CommandBatch commands;
    if (!lock.held())
        report_not_recorded(lock, alert_code, parameter);
    else if (record_occurrence(customer, alert_code, parameter) == Recorded::counted_only)
        return;
    send_led(alert_code, parameter);
    if (passes_threshold(config_int(kNotifyThresholdKey), alert_code))
        announce(definition, parameter);
}

} // namespace

} // namespace nasalert

extern "C" void fireAlert(int customer, int alertCode, const char *parameter) {
    const nasalert::host::LibraryLock library_lock;
    try {
        nasalert::raise_alert(customer, alertCode, parameter);
    } catch (...) {
        nasalert::format_message("Can not raise alertCode:%d \n", alertCode);
    }
}
