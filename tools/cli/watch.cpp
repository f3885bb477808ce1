// nasalert watch [--json]
// Prints the current alerts, then each change as a snapshot taken after an
// inotify event shows it against the one before.
#include "fleet.h"

#include <csignal>
#include <cstdio>

namespace nasalert::cli {

namespace {

std::string change_line(ChangeKind kind, const AlertInfoNode &alert, bool json) {
    if (json)
        return std::string("{\"change\": ") + json_string(change_name(kind)) + ", " +
               alert_json_fields(alert, ", ") + "}\n";
    char head[160];
    std::snprintf(head, sizeof head, "%-7s  %d  %-8s  code %-4d  id %d  count %u  ", change_name(kind),
                  alert.alertSeqNum, severity_name(alert.priority), alert.alertCode, alert.alertID,
                  alert.counts);
    // One line per change, whatever the texts hold.
    return head + printable(array_text(alert.alertMSG)) + "\n";
}

std::string ready_line(std::size_t count, bool json) {
    if (json)
        return "{\"change\": \"ready\", \"alerts\": " + std::to_string(count) + "}\n";
    return "ready: " + std::to_string(count) + " current alert" + (count == 1 ? "" : "s") +
           ", watching for changes\n";
}

// Writes the lines at once, so that a reader at the other end of a pipe
// sees each change as it happens. False when the reader has gone.
bool emit(const std::string &lines) {
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return std::fflush(stdout) == 0;
}

bool emit_changes(const std::vector<Change> &changes, bool json) {
    std::string lines;
    for (const Change &change : changes)
        lines += change_line(change.kind, change.alert, json);
    return lines.empty() || emit(lines);
}

void warn_unreadable(bool &warned) {
    if (!warned)
        std::fprintf(stderr, "nasalert: watch: cannot read %s; keeping the last alerts seen\n",
                     alert_file_path().c_str());
    warned = true;
}

} // namespace

int command_watch(const std::vector<std::string> &words) {
    Arguments args(words, {{"json", false}});
    if (print_help_if_asked("watch", args))
        return kSuccess;
    reject_positional(args);
    bool json = args.has("json");
    std::signal(SIGPIPE, SIG_IGN);
    AlertFileWatch watch; // before the first snapshot: no change falls between
    Snapshot shown = take_snapshot();
    bool warned = false;
    if (!shown.readable)
        warn_unreadable(warned);
    std::string lines;
    for (const AlertInfoNode &alert : shown.alerts)
        lines += change_line(ChangeKind::current, alert, json);
    if (!emit(lines + ready_line(shown.alerts.size(), json)))
        return kFailure;
    while (watch.wait(-1) == AlertFileWatch::Wake::changed) {
        Snapshot now = take_snapshot();
        if (!now.readable) {
            warn_unreadable(warned);
            continue;
        }
        warned = false;
        if (!emit_changes(compare(shown.alerts, now.alerts), json))
            return kFailure;
        shown = std::move(now);
    }
    return kSuccess;
}

} // namespace nasalert::cli
