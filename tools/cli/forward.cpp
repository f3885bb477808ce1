// nasalert forward --alertmanager URL [--alertmanager URL ...] [options]
// Sends the current alerts to Alertmanager the way Prometheus does: every
// alert at start, on each change, and every interval with an end time a few
// intervals ahead; a removed alert once more, resolved.
#include "alertmanager.h"
#include "fleet.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace nasalert::cli {

namespace {

struct ForwardOptions {
    std::vector<std::string> urls;
    int interval = 60; // seconds
    LabelSettings labels;
    Credentials credentials;
};

// Labels that the forwarder sets itself.
const char *const kOwnLabels[] = {"alertname", "code", "severity", "instance", "parameter"};

bool valid_label_name(const std::string &name) {
    auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (name.empty() || !head(name[0]) || name.rfind("__", 0) == 0)
        return false;
    for (char c : name)
        if (!head(c) && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

std::pair<std::string, std::string> parse_label(const std::string &pair) {
    std::string::size_type equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    if (equals == std::string::npos || !valid_label_name(name))
        usage_error("--label '" + pair + "' is not NAME=VALUE with a label name of letters, digits and '_'");
    for (const char *own : kOwnLabels)
        if (name == own)
            usage_error("--label cannot set '" + name + "': the forwarder sets it");
    return {name, pair.substr(equals + 1)};
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        failure("cannot tell the host name; give --instance");
    return name;
}

// The first line of a secret file, without its line end.
std::string read_secret(const std::string &path, const char *option) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failure(std::string("cannot read the file of ") + option + " '" + path +
                "': " + std::strerror(errno));
    std::string text;
    char buffer[512];
    ssize_t n;
    while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty())
        failure(std::string("the file of ") + option + " '" + path + "' is empty");
    return text;
}

Credentials parse_credentials(const Arguments &args) {
    Credentials credentials;
    std::optional<std::string> token = args.value("bearer-token-file");
    std::optional<std::string> basic = args.value("basic-auth-file");
    if (token && basic)
        usage_error("choose one of --bearer-token-file and --basic-auth-file");
    if (token)
        credentials.bearer_token = read_secret(*token, "--bearer-token-file");
    if (basic) {
        std::string pair = read_secret(*basic, "--basic-auth-file");
        std::string::size_type colon = pair.find(':');
        if (colon == std::string::npos || colon == 0)
            failure("the file of --basic-auth-file holds no USER:PASSWORD line");
        credentials.user = pair.substr(0, colon);
        credentials.password = pair.substr(colon + 1);
    }
    credentials.ca_file = args.value("ca-file").value_or("");
    return credentials;
}

ForwardOptions parse_forward_options(const Arguments &args) {
    reject_positional(args);
    ForwardOptions options;
    options.urls = args.values("alertmanager");
    if (options.urls.empty())
        usage_error("missing --alertmanager URL");
    for (const std::string &url : options.urls)
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            usage_error("--alertmanager '" + url + "' is not an http:// or https:// URL");
    if (auto interval = args.value("interval"))
        options.interval = static_cast<int>(parse_number(*interval, "interval", 1, 86400));
    options.labels.instance = args.value("instance").value_or("");
    if (args.has("instance") && options.labels.instance.empty())
        usage_error("--instance needs a name");
    for (const std::string &pair : args.values("label"))
        options.labels.extra.push_back(parse_label(pair));
    options.credentials = parse_credentials(args);
    if (options.labels.instance.empty())
        options.labels.instance = host_name();
    return options;
}

Arguments forward_arguments(const std::vector<std::string> &words) {
    return Arguments(words, {{"alertmanager", true, true},
                             {"interval", true},
                             {"instance", true},
                             {"label", true, true},
                             {"bearer-token-file", true},
                             {"basic-auth-file", true},
                             {"ca-file", true}});
}

#ifdef NASALERT_WITH_CURL

using Clock = std::chrono::steady_clock;

// An alert that fires: its labels and what was last seen of it.
struct Firing {
    Labels labels;
    AlertInfoNode alert;
};

// One Alertmanager, with the resolved alerts it has not taken yet and its
// backoff after failures.
struct Peer {
    std::unique_ptr<AlertmanagerClient> client;
    std::map<std::string, std::string> resolved; // by label set
    int failures = 0;
    Clock::time_point retry_at{};
};

class Forwarder {
  public:
    explicit Forwarder(ForwardOptions options);
    int run();

  private:
    void refresh();
    void send(Peer &peer);
    std::string body(const Peer &peer) const;
    int wait_ms() const;

    ForwardOptions options_;
    std::vector<Peer> peers_;
    std::map<std::string, Firing> firing_; // by label set
    Clock::time_point next_round_{};
    bool warned_unreadable_ = false;
};

std::string labels_key(const Labels &labels) {
    std::string key;
    for (const auto &label : labels)
        key.append(label.first).append(1, '\0').append(label.second).append(1, '\0');
    return key;
}

Forwarder::Forwarder(ForwardOptions options) : options_(std::move(options)) {
    for (const std::string &url : options_.urls)
        peers_.push_back({std::make_unique<AlertmanagerClient>(url, options_.credentials), {}, 0, {}});
}

// Takes a snapshot; an alert that no longer fires is owed, resolved, to
// every peer. An unreadable file keeps the alerts as they were.
void Forwarder::refresh() {
    Snapshot snapshot = take_snapshot();
    if (!snapshot.readable) {
        if (!warned_unreadable_)
            std::fprintf(stderr, "nasalert: forward: cannot read %s; sending the last alerts seen\n",
                         alert_file_path().c_str());
        warned_unreadable_ = true;
        return;
    }
    warned_unreadable_ = false;
    std::map<std::string, Firing> firing;
    for (const AlertInfoNode &alert : snapshot.alerts) {
        Labels labels = alert_labels(alert, options_.labels);
        firing[labels_key(labels)] = {labels, alert};
    }
    for (const auto &[key, gone] : firing_)
        if (firing.count(key) == 0)
            for (Peer &peer : peers_)
                peer.resolved[key] = alert_object(gone.labels, gone.alert, snapshot.read_at);
    for (Peer &peer : peers_)
        for (const auto &entry : firing)
            peer.resolved.erase(entry.first);
    firing_ = std::move(firing);
}

// Every firing alert, ending a few intervals ahead unless sent again, and
// the resolved ones the peer has not taken yet.
std::string Forwarder::body(const Peer &peer) const {
    std::time_t ends_at = std::time(nullptr) + 4 * static_cast<std::time_t>(options_.interval);
    std::string out = "[";
    for (const auto &entry : firing_)
        out += (out.size() > 1 ? "," : "") + alert_object(entry.second.labels, entry.second.alert, ends_at);
    for (const auto &entry : peer.resolved)
        out += (out.size() > 1 ? "," : "") + entry.second;
    return out + "]";
}

// Backoff: 1, 2, 4 ... seconds after each failure, at most one interval.
void Forwarder::send(Peer &peer) {
    std::string error = peer.client->post(body(peer));
    if (error.empty()) {
        if (peer.failures > 0)
            std::fprintf(stderr, "nasalert: forward: %s: sent again after %d failed attempt%s\n",
                         peer.client->url().c_str(), peer.failures, peer.failures == 1 ? "" : "s");
        peer.failures = 0;
        peer.resolved.clear();
        return;
    }
    ++peer.failures;
    long delay = std::min<long>(options_.interval, 1L << std::min(peer.failures - 1, 16));
    peer.retry_at = Clock::now() + std::chrono::seconds(delay);
    std::fprintf(stderr, "nasalert: forward: %s: %s; retrying in %ld s\n", peer.client->url().c_str(),
                 error.c_str(), delay);
}

int Forwarder::wait_ms() const {
    Clock::time_point next = next_round_;
    for (const Peer &peer : peers_)
        if (peer.failures > 0)
            next = std::min(next, peer.retry_at);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<long>(0, left));
}

int Forwarder::run() {
    AlertFileWatch watch; // before the first snapshot: no change falls between
    refresh();
    for (Peer &peer : peers_)
        send(peer);
    next_round_ = Clock::now() + std::chrono::seconds(options_.interval);
    while (true) {
        AlertFileWatch::Wake wake = watch.wait(wait_ms());
        if (wake == AlertFileWatch::Wake::stop)
            return kSuccess;
        bool changed = wake == AlertFileWatch::Wake::changed;
        if (changed)
            refresh();
        Clock::time_point now = Clock::now();
        bool round = now >= next_round_;
        if (round)
            next_round_ = now + std::chrono::seconds(options_.interval);
        for (Peer &peer : peers_)
            if (peer.failures > 0 ? now >= peer.retry_at : changed || round)
                send(peer);
    }
}

#endif

} // namespace

int command_forward(const std::vector<std::string> &words) {
    Arguments args = forward_arguments(words);
    if (print_help_if_asked("forward", args))
        return kSuccess;
    ForwardOptions options = parse_forward_options(args);
#ifdef NASALERT_WITH_CURL
    std::signal(SIGPIPE, SIG_IGN);
    HttpLibrary http;
    return Forwarder(std::move(options)).run();
#else
    (void)options;
    failure("this build has no HTTP client (libcurl was not found when it was built)");
#endif
}

} // namespace nasalert::cli
