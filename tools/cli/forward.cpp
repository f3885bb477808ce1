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
#include <sys/stat.h>
#include <unistd.h>

namespace nasalert::cli {

namespace {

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

struct ForwardOptions {
    std::vector<PeerUrl> urls;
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

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        failure("cannot tell the host name; give --instance");
    return name;
}

// Why an opened secret file cannot be used, or nothing. As ssh does with a
// private key, a file that its group or others may read is refused.
std::string unfit_secret(int fd, const std::string &what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "cannot read " + what + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return what + " is not a regular file";
    if ((st.st_mode & 077) != 0)
        return what + " is open to its group or others (mode " + octal_mode(st.st_mode) +
               "); it holds a secret: make it readable by its owner only (chmod 600)";
    return {};
}

// The first line of a secret file, without its line end.
std::string read_secret(const std::string &path, const char *option) {
    std::string what = std::string("the file of ") + option + " '" + path + "'";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        failure("cannot read " + what + ": " + std::strerror(errno));
    std::string problem = unfit_secret(fd, what);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while (problem.empty() && text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    if (problem.empty() && n < 0)
        problem = "cannot read " + what + ": " + std::strerror(errno);
    ::close(fd);
    if (!problem.empty())
        failure(problem);
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty())
        failure(what + " is empty");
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

// The peers' URLs as libcurl parses them. One it cannot parse is not
// shown: what in it is a password is unknown.
std::vector<PeerUrl> parse_urls(const std::vector<std::string> &texts) {
    if (texts.empty())
        usage_error("missing --alertmanager URL");
    std::vector<PeerUrl> urls;
    for (const std::string &text : texts) {
        std::string why;
        std::optional<PeerUrl> url = parse_url(text, why);
        std::string which =
            "--alertmanager URL " + std::to_string(urls.size() + 1) + " of " + std::to_string(texts.size());
        if (!url)
            usage_error(which + " is not an http:// or https:// URL (" + why +
                        "); it is not shown, as it may hold a password: write a '/', '?', '#' or '@' "
                        "of a user or password as %2F, %3F, %23 or %40");
        if (url->scheme != "http" && url->scheme != "https")
            usage_error("--alertmanager '" + url->shown + "' is not an http:// or https:// URL");
        urls.push_back(std::move(*url));
    }
    return urls;
}

ForwardOptions parse_forward_options(const Arguments &args) {
    reject_positional(args);
    ForwardOptions options;
    options.urls = parse_urls(args.values("alertmanager"));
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

using Clock = std::chrono::steady_clock;

// What a peer that is down is owed at most: the resolved alerts beyond it,
// the oldest first, are dropped (they end by themselves at their end time).
constexpr std::size_t kOwedLimit = 1000;

// An alert that fires: its labels, what was last seen of it, and when it
// started as Alertmanager is told: fixed when it was first seen, never
// after that reading.
struct Firing {
    Labels labels;
    AlertInfoNode alert;
    Millis starts_at;
};

// A resolved alert that a peer has not taken yet.
struct Owed {
    std::string object;
    Millis seen_at; // when the removal was seen
};

// One Alertmanager, with what it is owed, its backoff after failures, and
// whether it has been sent the current state.
struct Peer {
    std::unique_ptr<AlertmanagerClient> client;
    std::map<std::string, Owed> resolved;           // by label set
    std::map<std::string, Millis> resolved_in_post; // of the post in progress: key, seen_at
    int failures = 0;
    Clock::time_point retry_at{};
    bool due = true; // a change or a round not sent to it yet
};

class Forwarder {
  public:
    explicit Forwarder(ForwardOptions options);
    int run();

  private:
    void refresh();
    void owe(const std::string &key, const Firing &gone, Millis seen_at);
    void drop_expired(Peer &peer) const;
    void start_due_posts();
    void send(Peer &peer);
    void sent(Peer &peer, const PostResult &result);
    std::string body(const Peer &peer) const;
    int wait_ms() const;
    void make_due();
    Millis alert_lifetime() const { return 4000 * static_cast<Millis>(options_.interval); }

    ForwardOptions options_;
    std::vector<Peer> peers_;
    Posts posts_;                          // after the peers: it goes before their clients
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

// An end time strictly after the start, whatever the clocks said.
Millis ends_after(Millis starts_at, Millis ends_at) {
    return std::max(ends_at, starts_at + 1);
}

void warn_plain_http(const ForwardOptions &options) {
    for (const PeerUrl &url : options.urls)
        if (url.scheme == "http" && (options.credentials.any() || url.credentials))
            std::fprintf(stderr,
                         "nasalert: forward: warning: %s: credentials sent over plain http:// can be read "
                         "on the way; use https://\n",
                         url.shown.c_str());
}

Forwarder::Forwarder(ForwardOptions options) : options_(std::move(options)) {
    warn_plain_http(options_);
    for (const PeerUrl &url : options_.urls) {
        peers_.emplace_back();
        peers_.back().client = std::make_unique<AlertmanagerClient>(url, options_.credentials);
    }
}

// Takes a snapshot; an alert that no longer fires is owed, resolved, to
// every peer. An unknown reading keeps the alerts as they were.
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
    const Millis seen_at = now_millis();
    std::map<std::string, Firing> firing;
    for (const AlertInfoNode &alert : snapshot.alerts) {
        Labels labels = alertmanager_labels(alert, options_.labels);
        std::string key = labels_key(labels);
        auto known = firing_.find(key);
        Millis starts_at = known != firing_.end() && continues(known->second.alert, alert)
                               ? known->second.starts_at
                               : std::min<Millis>(alert.alertTime * Millis{1000}, seen_at);
        firing[key] = {std::move(labels), alert, starts_at};
    }
    for (const auto &[key, gone] : firing_)
        if (firing.count(key) == 0)
            owe(key, gone, seen_at);
    for (Peer &peer : peers_)
        for (const auto &entry : firing)
            peer.resolved.erase(entry.first);
    firing_ = std::move(firing);
}

void Forwarder::owe(const std::string &key, const Firing &gone, Millis seen_at) {
    std::string object =
        alert_object(gone.labels, gone.alert, gone.starts_at, ends_after(gone.starts_at, seen_at));
    for (Peer &peer : peers_) {
        peer.resolved[key] = {object, seen_at};
        if (peer.resolved.size() <= kOwedLimit)
            continue;
        auto oldest =
            std::min_element(peer.resolved.begin(), peer.resolved.end(), [](const auto &a, const auto &b) {
                return a.second.seen_at < b.second.seen_at;
            });
        peer.resolved.erase(oldest);
    }
}

// Whatever a peer was last sent of an alert ends at most four intervals
// after the alert's removal: past that, resolving it tells the peer nothing.
void Forwarder::drop_expired(Peer &peer) const {
    Millis now = now_millis();
    for (auto owed = peer.resolved.begin(); owed != peer.resolved.end();)
        owed = owed->second.seen_at + alert_lifetime() < now ? peer.resolved.erase(owed) : std::next(owed);
}

// Every firing alert, ending a few intervals ahead unless sent again, and
// the resolved ones the peer has not taken yet.
std::string Forwarder::body(const Peer &peer) const {
    Millis now = now_millis();
    std::string out = "[";
    for (const auto &[key, alert] : firing_)
        out +=
            (out.size() > 1 ? "," : "") + alert_object(alert.labels, alert.alert, alert.starts_at,
                                                       ends_after(alert.starts_at, now + alert_lifetime()));
    for (const auto &entry : peer.resolved)
        out += (out.size() > 1 ? "," : "") + entry.second.object;
    return out + "]";
}

void Forwarder::send(Peer &peer) {
    drop_expired(peer);
    peer.resolved_in_post.clear();
    for (const auto &[key, owed] : peer.resolved)
        peer.resolved_in_post[key] = owed.seen_at;
    peer.due = false;
    posts_.start(*peer.client, body(peer));
}

// A batch the peer refused is not sent again: the next change or round
// sends what is current then. After a failure the peer is tried again
// after 1, 2, 4 ... seconds, at most one interval apart.
void Forwarder::sent(Peer &peer, const PostResult &result) {
    const char *url = peer.client->url().c_str();
    if (result.kind == PostResult::Kind::failed) {
        ++peer.failures;
        long delay = std::min<long>(options_.interval, 1L << std::min(peer.failures - 1, 16));
        peer.retry_at = Clock::now() + std::chrono::seconds(delay);
        std::fprintf(stderr, "nasalert: forward: %s: %s; retrying in %ld s\n", url, result.message.c_str(),
                     delay);
        return;
    }
    if (result.kind == PostResult::Kind::refused)
        std::fprintf(stderr, "nasalert: forward: %s: refused: %s; not sent again\n", url,
                     result.message.c_str());
    else if (peer.failures > 0)
        std::fprintf(stderr, "nasalert: forward: %s: sent again after %d failed attempt%s\n", url,
                     peer.failures, peer.failures == 1 ? "" : "s");
    peer.failures = 0;
    // What the post carried is taken; what was owed since is still owed.
    for (const auto &[key, seen_at] : peer.resolved_in_post) {
        auto owed = peer.resolved.find(key);
        if (owed != peer.resolved.end() && owed->second.seen_at == seen_at)
            peer.resolved.erase(owed);
    }
}

// A peer whose post is in progress waits for its end; one that failed
// waits for its retry, which sends what is current then.
void Forwarder::start_due_posts() {
    Clock::time_point now = Clock::now();
    for (Peer &peer : peers_)
        if (!peer.client->busy() && (peer.failures > 0 ? now >= peer.retry_at : peer.due))
            send(peer);
}

void Forwarder::make_due() {
    for (Peer &peer : peers_)
        peer.due = true;
}

// Until the next round or retry; the posts in progress keep their own time.
int Forwarder::wait_ms() const {
    Clock::time_point next = next_round_;
    for (const Peer &peer : peers_)
        if (peer.failures > 0 && !peer.client->busy())
            next = std::min(next, peer.retry_at);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<long>(0, left));
}

int Forwarder::run() {
    AlertFileWatch watch; // before the first snapshot: no change falls between
    refresh();
    next_round_ = Clock::now() + std::chrono::seconds(options_.interval);
    std::vector<struct pollfd> watched = {{watch.stop_descriptor(), POLLIN, 0},
                                          {watch.change_descriptor(), POLLIN, 0}};
    while (true) {
        start_due_posts();
        for (const Posts::Ended &ended : posts_.wait(watched, wait_ms()))
            for (Peer &peer : peers_)
                if (peer.client.get() == ended.client)
                    sent(peer, ended.result);
        if ((watched[0].revents & POLLIN) != 0 && watch.take_stop())
            return kSuccess;
        if ((watched[1].revents & POLLIN) != 0 && watch.take_events()) {
            refresh();
            make_due();
        }
        Clock::time_point now = Clock::now();
        if (now >= next_round_) {
            next_round_ = now + std::chrono::seconds(options_.interval);
            make_due();
        }
    }
}

#endif

} // namespace

int command_forward(const std::vector<std::string> &words) {
    Arguments args = forward_arguments(words);
    if (print_help_if_asked("forward", args))
        return kSuccess;
#ifdef NASALERT_WITH_CURL
    HttpLibrary http;
    ForwardOptions options = parse_forward_options(args);
    std::signal(SIGPIPE, SIG_IGN);
    return Forwarder(std::move(options)).run();
#else
    failure("this build has no HTTP client (libcurl was not found when it was built)");
#endif
}

} // namespace nasalert::cli
