// Shared pieces of the commands that follow the alerts as they change:
// snapshots of the current alerts, their differences, and a watch on the
// alert file that also hears SIGINT and SIGTERM.
#pragma once

#include "cli.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace nasalert::cli {

// The current alerts as getAlertInfo presents them, numbered from 1 and
// each detached from its list (next is null).
struct Snapshot {
    std::vector<AlertInfoNode> alerts;
    std::time_t read_at = 0;
    // False when the reading tells nothing: the file is there but could not
    // be read or parsed (a torn copy, a writer in the middle of an in-place
    // write). Its alerts are then unknown, not absent.
    bool readable = true;
};

// Where the library keeps the alert file (below the development root).
std::string alert_file_path();

// Reads the current alerts in one reading of the file. A missing file
// holds no alerts; an unreadable or unparsable one gives readable ==
// false and no alerts, so that callers keep what they had.
Snapshot take_snapshot();

// Label names and values, sorted by name.
using Labels = std::vector<std::pair<std::string, std::string>>;

// What tells one current alert from the others, for as long as it stays
// current: its code and, for codes whose texts take values, its parameter
// string (when not empty), with its severity. A removal elsewhere in the
// list leaves it as it was. Both the metrics' per-alert series and the
// forwarded alerts carry these labels.
Labels alert_labels(const AlertInfoNode &alert);

// True when `after` carries on the alert `before` (the same occurrence, or
// a repeat merged into it, which counts it up); false for a fresh raise
// (a count that did not grow), which means that `before` was removed.
bool continues(const AlertInfoNode &before, const AlertInfoNode &after);

enum class ChangeKind { current, added, repeated, removed };
const char *change_name(ChangeKind kind);

struct Change {
    ChangeKind kind;
    AlertInfoNode alert; // as it is now; for a removal, as it was last seen
};

// What changed from `before` to `after`: removals first (in their old
// order), then repeats and new alerts in the order they were raised.
std::vector<Change> compare(const std::vector<AlertInfoNode> &before,
                            const std::vector<AlertInfoNode> &after);

// An inotify watch on the directory of the alert file (which writers
// replace by rename) together with SIGINT and SIGTERM, which are blocked
// and taken through a signalfd while the watch lives.
class AlertFileWatch {
  public:
    enum class Wake { changed, stop, timeout };

    AlertFileWatch();
    ~AlertFileWatch();
    AlertFileWatch(const AlertFileWatch &) = delete;
    AlertFileWatch &operator=(const AlertFileWatch &) = delete;

    // Waits up to `timeout_ms` (-1: no limit) for a change of the alert
    // file or a stop signal; every event queued so far is taken at once.
    Wake wait(int timeout_ms);

    // For a wait elsewhere: readable on a stop signal, and on events.
    int stop_descriptor() const { return signals_; }
    int change_descriptor() const { return inotify_; }
    // True when a stop signal came; it is taken.
    bool take_stop();
    // Takes every queued event; true when one concerned the alert file (or
    // events were lost, so that it may have).
    bool take_events();

  private:
    std::string name_;
    int inotify_ = -1;
    int signals_ = -1;
};

} // namespace nasalert::cli
