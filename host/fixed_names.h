// Every fixed path the library touches and the name of every command it
// runs, as the appliance lays them out. Constants only: the tool includes
// this header too, for the paths it hands to the library.
#pragma once

namespace nasalert::host {

// Fixed host paths, as the appliance lays them out.
inline constexpr char kAlertFile[] = "/var/log/alert.xml";
inline constexpr char kMirrorDir[] = "/usr/local/config/";
inline constexpr char kLockFile[] = "/var/lock/alert.lock";
inline constexpr char kLockQueueFile[] = "/var/lock/alert.lock.queue"; // the order of the lock's waiters
inline constexpr char kAlertCatalog[] = "/etc/nas/strings/%s/alertmessages.txt";
inline constexpr char kSystemCatalog[] = "/etc/nas/strings/%s/systemmessages.txt";
inline constexpr char kDebugSwitch[] = "/tmp/dbg_alert";
inline constexpr char kConsole[] = "/dev/console";
inline constexpr char kNullDevice[] = "/dev/null"; // never below the development root

// The host's commands: fixed paths, or bare names found through PATH.
inline constexpr char kLogger[] = "/usr/bin/logger";
inline constexpr char kRegistration[] = "/usr/sbin/veltAlert.sh";
inline constexpr char kAcknowledge[] = "/usr/local/sbin/ackAlert.sh";
inline constexpr char kEmailScript[] = "/usr/local/sbin/sendEmailAlerts.sh";
inline constexpr char kLedScript[] = "alert_led.sh";
inline constexpr char kSms[] = "send_sms";
inline constexpr char kAnalytics[] = "ganalytics";
inline constexpr char kSnmpTool[] = "snmp_tool";
inline constexpr char kSync[] = "sync";
inline constexpr char kFlashAccess[] = "access_mtd";

// The last component of a fixed path: the catalog files' own names.
constexpr const char *file_name_of(const char *fixed_path) {
    const char *name = fixed_path;
    for (const char *p = fixed_path; *p != '\0'; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

} // namespace nasalert::host
