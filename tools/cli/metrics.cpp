// nasalert metrics [--output FILE]
// The current alerts in Prometheus' text exposition format; with --output
// the file is replaced atomically, for node_exporter's textfile collector.
#include "fleet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The labels of one alert's series: its position as 'list' numbers it,
// its code and severity (all plain ASCII, nothing to escape).
std::string alert_labels(const AlertInfoNode &alert) {
    return "{position=\"" + std::to_string(alert.alertSeqNum) + "\",code=\"" +
           std::to_string(alert.alertCode) + "\",severity=\"" + severity_name(alert.priority) + "\"}";
}

std::string exposition(const Snapshot &snapshot) {
    std::string out;
    severity_counts(out, snapshot.alerts);
    family(out, "nasalert_alert_occurrences", "Times the current alert has been raised (its repeat count).");
    for (const AlertInfoNode &alert : snapshot.alerts)
        out += "nasalert_alert_occurrences" + alert_labels(alert) + " " + std::to_string(alert.counts) + "\n";
    family(out, "nasalert_alert_last_raised_timestamp_seconds",
           "When the current alert was last raised, in seconds since the epoch.");
    for (const AlertInfoNode &alert : snapshot.alerts)
        out += "nasalert_alert_last_raised_timestamp_seconds" + alert_labels(alert) + " " +
               std::to_string(alert.alertTime) + "\n";
    family(out, "nasalert_alert_file_read_timestamp_seconds",
           "When the alert file was read, in seconds since the epoch.");
    out += "nasalert_alert_file_read_timestamp_seconds " + std::to_string(snapshot.read_at) + "\n";
    return out;
}

bool write_all(int fd, const std::string &text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A hidden temporary beside the target (not *.prom, so that the collector
// never reads it half written), then renamed over it.
void replace_file(const std::string &path, const std::string &text) {
    std::string::size_type slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : directory) + "." + name + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        failure("cannot create a file beside " + path + ": " + std::strerror(errno));
    bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    int saved = errno;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        saved = written ? errno : saved;
        ::unlink(temp.c_str());
        failure("cannot write " + path + ": " + std::strerror(saved));
    }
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
    Snapshot snapshot = take_snapshot();
    if (!snapshot.readable)
        failure("cannot read " + alert_file_path());
    std::string text = exposition(snapshot);
    if (output)
        replace_file(*output, text);
    else
        std::fwrite(text.data(), 1, text.size(), stdout);
    return kSuccess;
}

} // namespace nasalert::cli
