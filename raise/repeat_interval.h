// The repeat interval: a repeat that comes soon after the last notified
// occurrence of its stored alert is counted into the record and announced
// nowhere.
#pragma once

#include "nasalert.h"

#include <cstdint>

namespace nasalert {

// Whether a repeat at `now` that merges into a record whose time (that of
// its last notified occurrence) is `record_time` comes within the repeat
// interval of the configuration store, read here at each call. An interval
// of 0 or less means never. A record time ahead of `now` (the clock was set
// back) is not within it, so that a stepped clock never silences an alert.
bool within_repeat_interval(int32_t record_time, int64_t now);

// For a repeat that merges into `record`, one of `list`: when it comes
// within the repeat interval, adds one to the record's count and rewrites
// the alert file with `list`, synced but not mirrored to flash, and returns
// true. Nothing else of the record changes and no other command runs: no
// registration, acknowledgement or notification of any kind. Otherwise
// changes nothing and returns false.
bool count_quiet_repeat(AlertXMLNode &record, const AlertXMLList *list);

} // namespace nasalert
