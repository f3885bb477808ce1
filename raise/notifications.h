// The channels through which a recorded alert is announced.
#pragma once

#include "nasalert.h"

namespace nasalert {

// Whether an alert code passes a notification threshold (a setting of the
// configuration store): 0 critical codes only, 1 critical and warning, 2
// every code, anything else none.
bool passes_threshold(int threshold, int alert_code);

// The log levels of a definition's priority.
struct LogLevels {
    int syslog_level;   // LOG_CRIT, LOG_WARNING, LOG_INFO
    int event_severity; // 0, 2, 3
    const char *name;   // "critical", "warning", "info"
};
LogLevels log_levels(int priority);

// The channels get the parameter string in the form the alert file stores
// it (stored_parameter), so that what is announced is what is recorded.
// While a command batch is open (host::CommandBatch), their commands run
// when it closes.
void send_led(int alert_code, const char *parameter);
void send_short_message(const AlertDefinition &definition, const char *parameter);
void count_in_analytics(int alert_code);
void write_event_log(const LogLevels &levels, int alert_code, const char *text);
void write_system_log(const AlertDefinition &definition, const LogLevels &levels, const char *text);
void send_snmp_trap(const AlertDefinition &definition, const char *parameter);

} // namespace nasalert
