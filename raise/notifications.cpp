/*
 * Carries one alert to the LED script, the SMS tool, the analytics counter, the two logs and the
 * SNMP tool. The caller sends the LED command first, and passes_threshold then decides whether the
 * other channels follow. The levels from log_levels serve both logs. The SMS has to go out before
 * the caller reloads the definition table in English, because it is filled from the message the
 * table holds at that moment.
 */
#include "raise/notifications.h"

#include "catalogue/code_rules.h"
#include "catalogue/substitution.h"
#include "diag/configuration.h"
#include "diag/debug_channel.h"
#include "host/host.h"
#include "qorlog.h"
#include "raise/command_values.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

namespace nasalert {

namespace {

std::string decimal(int value) {
    return std::to_string(value);
}

// The LED script's values: none without a parameter string; the whole
// string for a code whose script takes it whole; else the command values.
std::vector<std::string> led_values(int alert_code, const char *parameter) {
    if (parameter == nullptr)
        return {};
    if (led_takes_whole_parameter(alert_code))
        return {parameter};
    try {
        return command_values(parameter, alert_code);
    } catch (const std::bad_alloc &) {
        // Short of memory, the script still runs, with the one empty value that an empty parameter
        // string would give.
        return {std::string()};
    }
}

// The text that a varbind string encloses in its double quotes.
std::string enclosed_text(const char *varbind) {
    const char *first = std::strchr(varbind, '"');
    const char *last = std::strrchr(varbind, '"');
    // With no quote, or a single one, there is no enclosed text and the varbind goes whole.
    // Otherwise the outermost pair counts: x "a "b" c" gives a "b" c, inner quotes kept.
    if (first == nullptr || last == first)
        return varbind;
    return std::string(first + 1, last);
}

std::string varbind_of(const SnmpMapEntry &mapping, int values, const char *parameter) {
    // An empty format becomes a bare pair of quotes, which enclosed_text reduces to an empty
    // string, so -P still gets an argument.
    if (mapping.varbindFormat[0] == '\0')
        return "\"\"";
    // Filled, the varbind holds at most its format and every byte of the
    // parameter string.
    std::size_t bound = std::strlen(mapping.varbindFormat) + (parameter ? std::strlen(parameter) : 0) + 1;
    std::vector<char> out(bound < 2048 ? 2048 : bound, '\0');
    prepareVariableSubstituteForSnmp(values, parameter, mapping.varbindFormat, out.data());
    return out.data();
}

} // namespace

bool passes_threshold(int threshold, int alert_code) {
    switch (threshold) {
    case kCriticalBand:
    case kWarningBand:
        // The threshold doubles as the number of the last band let through.
        return below_band_end(alert_code, threshold);
    case kInfoBand:
        return true;
    default:
        return false;
    }
}

LogLevels log_levels(int priority) {
    switch (priority) {
    case 0:
        return {LOG_CRIT, 0, "critical"};
    case 1:
        return {LOG_WARNING, 2, "warning"};
    default:
        return {LOG_INFO, 3, "info"};
    }
}

void send_led(int alert_code, const char *parameter) {
    host::Argv argv{host::kLedScript, decimal(alert_code)};
    std::vector<std::string> values = led_values(alert_code, parameter);
    argv.insert(argv.end(), values.begin(), values.end());
    // Without values only the trace is left out; the script still runs, with the code alone.
    if (!values.empty())
        trace("-->%s \n", host::render(argv).c_str());
    host::run_unexamined(argv);
}

// The SMS carries the message of the configured language with the alert's
// parameters filled in, as the presented alert shows it.
void send_short_message(const AlertDefinition &definition, const char *parameter) {
    // This is the filter that also holds back the e-mail, so an entry in it silences both
    // channels.
    if (findThelertCodeInFilter(definition.code, alert_mail_filter, NASALERT_MAIL_FILTER_COUNT) != -1) {
        trace("No SMS notification for alertCode:%d\n", definition.code);
        return;
    }
    char message[kFillAreaSize] = {}; // as much as a filled text takes
    prepareVariableSubstitute(parameter, definition.message, message);
    trace("-->send_sms  --using_station -m \"%s\" & \n", message);
    host::start_unexamined({host::kSms, "--using_station", "-m", message});
}

void count_in_analytics(int alert_code) {
    static const char *const counters[] = {"--alert-crit-num", "--alert-warn-num", "--alert-info-num"};
    // This check must come before the lookup below, since the band is used unchecked as an index
    // into counters, whose order is therefore critical, warning, info.
    if (!has_severity_band(alert_code)) {
        if (alert_dbg_flag)
            format_message("Error! unknow alertCode:%d", alert_code);
        return;
    }
    host::run_unexamined({host::kAnalytics, counters[severity_band(alert_code)]});
}

void write_event_log(const LogLevels &levels, int alert_code, const char *text) {
    __qorlog_kvp(levels.event_severity, "alert", "level", QORLOG_TYPE_TEXT, levels.name, "code",
                 QORLOG_TYPE_INT, alert_code, "description", QORLOG_TYPE_TEXT, text, __QORLOG_END);
}

void write_system_log(const AlertDefinition &definition, const LogLevels &levels, const char *text) {
    // The logger program is preferred; syslog is called directly only when that program cannot be
    // read.
    if (host::readable(host::kLogger)) {
        host::run_unexamined(
            {host::kLogger, "-t", definition.logTag, "-p", decimal(levels.syslog_level), text});
        return;
    }
    openlog(definition.logTag, LOG_PID, LOG_USER);
    // The text goes in as an argument, not as the format, so a percent sign in a parameter is
    // logged literally.
    syslog(levels.syslog_level, "%s", text);
    closelog();
}

void send_snmp_trap(const AlertDefinition &definition, const char *parameter) {
    int row = findTheMappingSNMPInTable(definition.code);
    // A code without a mapping sends no trap.
    if (row < 0)
        return;
    const SnmpMapEntry &mapping = alert_snmp_map_table[row];
    std::string varbind = varbind_of(mapping, definition.paramCount, parameter);
    host::Argv argv{host::kSnmpTool};
    if (alert_dbg_flag)
        argv.push_back("-d");
    argv.insert(argv.end(), {"-t", decimal(mapping.trapNumber)});
    // Any other trap type adds no -T option.
    if (mapping.trapType == 1)
        argv.insert(argv.end(), {"-T", "1"});
    argv.insert(argv.end(), {"-P", enclosed_text(varbind.c_str())});
    if (alert_dbg_flag)
        trace("\n SNMP command [%s] \n\n", host::render(argv).c_str());
    host::start_unexamined(argv);
}

} // namespace nasalert
