// The presented alert list from the inside: a presented list kept together
// with the stored list it was made from, so that a change made through the
// presented list can be written back without losing the stored records that
// were not presented.
#pragma once

#include "nasalert.h"
#include "store/alert_file.h"

#include <vector>

namespace nasalert {

// Both lists of one read of the alert file. Presented record n (numbered
// from 1 as appended) was made from stored record `sources[n - 1]`. Owns
// both lists and releases them.
class PresentedSnapshot {
  public:
    PresentedSnapshot() = default;
    PresentedSnapshot(const PresentedSnapshot &) = delete;
    PresentedSnapshot &operator=(const PresentedSnapshot &) = delete;
    ~PresentedSnapshot();

    // Builds both lists as getAlertInfo does, with its messages: false when
    // either list could not be made.
    bool take();

    AlertInfoList *presented() const { return presented_; }
    // False when the alert file exists but could not be read: the lists
    // are empty then, and must not be written back over its alerts.
    bool file_read() const { return read_ != ReadResult::unreadable; }
    // The number of stored records read.
    std::size_t stored_count() const;
    // The presented list, now the caller's; the stored list is released.
    AlertInfoList *release_presented();

    // The stored records in file order, leaving out those whose presented
    // record has been removed from the presented list since take(). Stored
    // records that were never presented are kept. The presented list must
    // not have been renumbered.
    std::vector<StoredFields> records_kept() const;

  private:
    void present_all();

    AlertXMLList *stored_ = nullptr;
    ReadResult read_ = ReadResult::missing;
    AlertInfoList *presented_ = nullptr;
    std::vector<const AlertXMLNode *> sources_;
};

// A zeroed record appended to the presented list and numbered, as
// insertAlertInfoNode appends its copy; null, with its message, when there
// is no memory.
AlertInfoNode *append_presented_record(AlertInfoList *list);

// The local time text of an alert time: "%a, %b %d, %Y %I:%M:%S %p" in the
// process's time zone and time locale; empty when it does not fit.
void format_alert_time(int32_t alert_time, char (&out)[NASALERT_TIMETEXT_SIZE]);

} // namespace nasalert
