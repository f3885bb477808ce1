// The alert file from the inside: the writer shared by both list types, the
// reader's core, and parsing from memory (for fuzzing).
#pragma once

#include "diag/text.h"
#include "host/host.h"
#include "nasalert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace nasalert {

// What the alert file keeps of one alert.
struct StoredFields {
    int32_t customer = 0;
    int32_t alertID = 0;
    int32_t alertCode = 0;
    int32_t alertTime = 0;
    std::string parameter; // stored as stored_parameter makes it
    uint32_t counts = 0;
};

// The one form in which the alert file holds a parameter string, written
// into `stored` (terminated) with its length returned: every byte that an
// XML text cannot carry (a control character other than tab, line feed and
// carriage return, or a byte outside well-formed UTF-8 of XML characters)
// becomes "?", and the text ends at 1023 bytes, before a character that
// would not fit whole. A text the file holds as given, of at most 1023
// bytes, comes back unchanged, and so does a stored form. The writer stores
// this form, and a repeat is compared in it, so that two raises that store
// the same text are the same alert.
std::size_t stored_parameter(std::string_view text, char (&stored)[NASALERT_PARAMETER_SIZE]);

// The fields of a stored or presented record, its parameter taken up to its
// first NUL or the end of its array.
template <typename Record> StoredFields stored_fields_of(const Record &record) {
    StoredFields fields;
    fields.customer = record.customer;
    fields.alertID = record.alertID;
    fields.alertCode = record.alertCode;
    fields.alertTime = record.alertTime;
    fields.parameter.assign(record.parameter, strnlen(record.parameter, sizeof record.parameter));
    fields.counts = record.counts;
    return fields;
}

// Copies into a fresh record the fields that a stored and a presented
// record share; the parameter is cut to fit and always terminated. The link
// and the sequence number are the list's.
template <typename Record> void copy_fields(Record *to, const Record *from) {
    to->customer = from->customer;
    to->alertCode = from->alertCode;
    to->alertID = from->alertID;
    to->alertTime = from->alertTime;
    to->counts = from->counts;
    copy_text(to->parameter, array_text(from->parameter));
}

// How a write of the alert file ended: whether the file was replaced (and
// if not, why), and the mirror command's wait status.
struct WriteResult {
    host::FileStatus replaced;
    int mirror_status = 0;
    // What createAlertXml gives its caller: the mirror's status, or -1 when
    // the file could not be replaced.
    int status() const { return replaced.ok() ? mirror_status : -1; }
};

// Owns a stored list: released with freeAlertXMLList when the operation
// ends, however it ends.
struct StoredList {
    explicit StoredList(AlertXMLList *list) : list(list) {}
    StoredList(const StoredList &) = delete;
    StoredList &operator=(const StoredList &) = delete;
    ~StoredList() { freeAlertXMLList(list); }
    AlertXMLList *list;
};

// Links `node`, a record from getAlertXMLNode, into `list` where
// insertAlertXMLNode would link a copy of it (`mode` as there); the list
// owns it from then on.
void link_stored_record(AlertXMLList *list, AlertXMLNode *node, int mode);

// Whether a write of the alert file copies it to the flash mirror after its
// sync. Only a repeat that is merely counted skips the copy.
enum class FlashMirror { copy, skip };

// Replaces the alert file at `fixed_path` (resolved) with a document holding
// `records` in order, as one step: a reader or a crash sees the old file or
// the new one, never a partial or missing one. A file that the reader could
// not parse is first kept aside whole, with its mode, under a name of its
// own (unreadable_name_of), never over an earlier copy; when that copy
// cannot be made, nothing is written or mirrored and the file stays as it
// was. Then syncs the disks and mirrors the alert file to flash
// (host::sync_disks, mirror_alert_file) unless `mirror` says skip. A file
// that could not be replaced stays as it was, and the debug channel names
// the path and the reason. Parameters are written literally in their
// stored form (stored_parameter).
WriteResult write_alert_file(const char *fixed_path, const std::vector<StoredFields> &records,
                             FlashMirror mirror = FlashMirror::copy);

// write_alert_file with the records of a stored list, in its order.
WriteResult write_stored_list(const char *fixed_path, const AlertXMLList *list,
                              FlashMirror mirror = FlashMirror::copy);

// How a read of the alert file ended. Only a file that does not exist is
// missing; one that exists but could not be opened or read is unreadable,
// and its alerts must not be overwritten.
enum class ReadResult { parsed, missing, unparsable, unreadable };

// Appends the records of the alert file at `fixed_path` (resolved) to
// `list`, printing the reader's messages on standard output when the file
// is missing, unreadable or unparsable; an unreadable one is also reported
// on the debug channel with the reason. A document whose internal subset
// declares entities is unparsable: the writers never make one, and its
// references could expand far beyond the file's size.
ReadResult read_alert_file(const char *fixed_path, AlertXMLList *list);

// Appends the records of a document held in memory to `list`; false (and
// nothing appended) when it is not well-formed.
bool parse_alert_document(const char *data, std::size_t size, AlertXMLList *list);

// The names under which unparsable alert files are kept before a write
// replaces them, each copy under the first that no file holds: n = 0 gives
// "<path>.unreadable", n = 1, 2, ... "<path>.unreadable.<n>".
std::string unreadable_name_of(const std::string &path, unsigned n = 0);

} // namespace nasalert
