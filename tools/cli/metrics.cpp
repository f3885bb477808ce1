// nasalert metrics [--output FILE]
// The current alerts in Prometheus' text exposition format; with --output
// the file is replaced atomically, for node_exporter's textfile collector.
// A reading that tells nothing of the alerts is exported as such, and the
// command fails.
#include "fleet.h"

#include <algorithm>
#include <cstdio>

namespace nasalert::cli {

namespace {

void family(std::string &out, const char *name, const char *help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" gauge\n");
}

void severity_counts(std::string &out, const std::vector<AlertInfoNode> &alerts) {
    family(out, "nasalert_alerts", "Current alerts by severity.");
    int counts[4] = {0, 0, 0, 0}; // critical, warning, info, unknown
    for (const AlertInfoNode &alert : alerts)
        ++counts[alert.priority >= 0 && alert.priority <= 2 ? alert.priority : 3];
    for (int priority = 0; priority < 4; ++priority)
        if (priority < 3 || counts[priority] > 0)
            out += std::string("nasalert_alerts{severity=\"") + severity_name(priority) + "\"} " +
                   std::to_string(counts[priority]) + "\n";
}

// A label value of the exposition format: backslash, double quote and line
// feed escaped, a byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string label_value(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t length = decode_utf8(text).length;
        if (length == 0)
            out += "\xEF\xBF\xBD";
        else if (text[0] == '\\' || text[0] == '"')
            out.append(1, '\\').append(1, text[0]);
        else if (text[0] == '\n')
            out += "\\n";
        else
            out.append(text.substr(0, length));
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return out;
}

std::string label_set(const Labels &labels) {
    std::string out = "{";
    for (const auto &[name, value] : labels)
        out += (out.size() > 1 ? "," : "") + name + "=\"" + label_value(value) + "\"";
    return out + "}";
}

// One per-alert series. Two records of one identity (which the library
// does not write, but a file may hold) make one series, as Prometheus
// takes no duplicate: their counts added, the later time.
struct Series {
    std::string labels;
    unsigned long occurrences;
    long last_raised;
};

std::vector<Series> alert_series(const std::vector<AlertInfoNode> &alerts) {
    std::vector<Series> series;
    for (const AlertInfoNode &alert : alerts) {
        std::string labels = label_set(alert_labels(alert));
        auto same =
            std::find_if(series.begin(), series.end(), [&](const Series &s) { return s.labels == labels; });
        if (same == series.end()) {
            series.push_back({labels, alert.counts, alert.alertTime});
            continue;
        }
        same->occurrences += alert.counts;
        same->last_raised = std::max<long>(same->last_raised, alert.alertTime);
    }
    return series;
}

void per_alert(std::string &out, const std::vector<AlertInfoNode> &alerts) {
    std::vector<Series> series = alert_series(alerts);
    family(out, "nasalert_alert_occurrences", "Times the current alert has been raised (its repeat count).");
    for (const Series &one : series)
        out += "nasalert_alert_occurrences" + one.labels + " " + std::to_string(one.occurrences) + "\n";
    family(out, "nasalert_alert_last_raised_timestamp_seconds",
           "When the current alert was last raised, in seconds since the epoch.");
    for (const Series &one : series)
        out += "nasalert_alert_last_raised_timestamp_seconds" + one.labels + " " +
               std::to_string(one.last_raised) + "\n";
}

// An unknown reading exports no alert at all: no count and no series,
// which would tell of alerts that may not be so.
std::string exposition(const Snapshot &snapshot) {
    std::string out;
    if (snapshot.readable) {
        severity_counts(out, snapshot.alerts);
        per_alert(out, snapshot.alerts);
    }
    family(out, "nasalert_alert_file_readable",
           "1 when the alert file was read (a missing file holds no alerts), 0 when it could not be read "
           "or parsed and the alerts are unknown.");
    out += std::string("nasalert_alert_file_readable ") + (snapshot.readable ? "1" : "0") + "\n";
    family(out, "nasalert_alert_file_read_timestamp_seconds",
           "When the alert file was read, in seconds since the epoch.");
    out += "nasalert_alert_file_read_timestamp_seconds " + std::to_string(snapshot.read_at) + "\n";
    return out;
}

} // namespace

int command_metrics(const std::vector<std::string> &words) {
    Arguments args(words, {{"output", true}});
    if (print_help_if_asked("metrics", args))
        return kSuccess;
    reject_positional(args);
    std::optional<std::string> output = args.value("output");
    if (output && output->empty())
        usage_error("--output needs a file name");
    // An unknown reading is exported too, with no alert, so that what
    // collects the output learns at once that the alerts are unknown.
    Snapshot snapshot = take_snapshot();
    std::string text = exposition(snapshot);
    if (output)
        replace_file(*output, text, 0644);
    else
        std::fwrite(text.data(), 1, text.size(), stdout);
    if (!snapshot.readable)
        failure("cannot read " + alert_file_path() + "; the alerts are unknown");
    return kSuccess;
}

} // namespace nasalert::cli
