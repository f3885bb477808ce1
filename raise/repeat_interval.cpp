/*
 * Compares a stored record's age with the configured interval and, for an early repeat, rewrites
 * the file with a higher count.
 */
#include "raise/repeat_interval.h"

#include "diag/configuration.h"
#include "diag/debug_channel.h"
#include "host/host.h"
#include "store/alert_file.h"

namespace nasalert {

bool within_repeat_interval(int32_t record_time, int64_t now) {
    int interval = config_int(kRepeatIntervalKey);
    if (interval <= 0)
        return false;
    int64_t age = now - record_time;
    // With an interval of 300, an age of 299 is within it and 300 is not.
    return age >= 0 && age < interval;
}

bool count_quiet_repeat(AlertXMLNode &record, const AlertXMLList *list) {
    if (!within_repeat_interval(record.alertTime, host::now()))
        return false;
    record.counts += 1;
    trace("Repeat of alertCode:%d within the repeat interval, counted only (%u) \n", record.alertCode,
          record.counts);
    write_stored_list(host::kAlertFile, list, FlashMirror::skip);
    return true;
}

} // namespace nasalert
