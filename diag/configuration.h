// Settings of the host's configuration store, read at the moment of use.
#pragma once

namespace nasalert {

inline constexpr char kLanguageKey[] = "/language";
inline constexpr char kMailThresholdKey[] = "/system_mgr/mail/alert_mail_priority";
inline constexpr char kNotifyThresholdKey[] = "/system_mgr/mail/alert_type";
// Seconds after a notified occurrence during which a repeat that merges
// into its record is only counted; 0, negative or missing: never.
inline constexpr char kRepeatIntervalKey[] = "/system_mgr/mail/alert_repeat_interval";

// The integer stored under `key`; never cached.
int config_int(const char *key);

} // namespace nasalert
