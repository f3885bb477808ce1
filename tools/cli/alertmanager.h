// Alertmanager as nasalert forward speaks to it: the alerts of its v2 API
// and a client that posts them over HTTP or HTTPS (libcurl).
#pragma once

#include "fleet.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>

namespace nasalert::cli {

struct LabelSettings {
    std::string instance;
    Labels extra; // from --label, checked
};

// The labels of an alert, sorted by name, its identity to Alertmanager:
// alertname, instance and the extra labels beside those of alert_labels.
Labels alertmanager_labels(const AlertInfoNode &alert, const LabelSettings &settings);
// Milliseconds since the epoch: Alertmanager takes times to the
// millisecond, which keeps an end after its start within one second.
using Millis = std::int64_t;
Millis now_millis();

// One alert of a POST /api/v2/alerts body.
std::string alert_object(const Labels &labels, const AlertInfoNode &alert, Millis starts_at, Millis ends_at);
// A time in RFC 3339 form, UTC, to the millisecond.
std::string rfc3339(Millis time);

// A URL as libcurl parses it. Its text is never printed: it may hold a
// user and password, which the parse alone tells apart.
struct PeerUrl {
    std::string text;         // as given, for libcurl
    std::string scheme;       // in lower case
    bool credentials = false; // it holds a user or a password
    std::string shown;        // for messages: "***" for any user and password, escaped
};
// Parses a URL; nothing, with `why` told, when libcurl cannot.
std::optional<PeerUrl> parse_url(const std::string &text, std::string &why);

struct Credentials {
    std::string bearer_token;
    std::string user, password; // basic auth when user is not empty
    // For https: the CA certificates to trust, in place of the system's
    // bundle (CURLOPT_CAINFO replaces it; it does not add to it).
    std::string ca_file;
    bool any() const { return !bearer_token.empty() || !user.empty(); }
};

struct PostResult {
    enum class Kind { sent, refused, failed };
    Kind kind = Kind::sent;
    std::string message; // what went wrong, with the reply's body
};

// One Alertmanager: its base URL (scheme, host, port and any path prefix).
// A post has a connect timeout, a whole-request timeout and a low-speed
// limit; of the reply only what a report needs is read.
class AlertmanagerClient {
  public:
    AlertmanagerClient(const PeerUrl &url, const Credentials &credentials);
    ~AlertmanagerClient();
    AlertmanagerClient(const AlertmanagerClient &) = delete;
    AlertmanagerClient &operator=(const AlertmanagerClient &) = delete;

    // The URL without its credentials, for messages.
    const std::string &url() const { return url_; }
    // True from the start of a post to its end.
    bool busy() const;

  private:
    friend class Posts;
    struct Handle;
    std::string url_;
    std::unique_ptr<Handle> handle_;
};

// The posts in progress, each to its own Alertmanager, made side by side:
// one that is slow or gets no answer holds up no other.
class Posts {
  public:
    Posts();
    ~Posts();
    Posts(const Posts &) = delete;
    Posts &operator=(const Posts &) = delete;

    // Starts posting a JSON array of alerts; the client must not be busy.
    void start(AlertmanagerClient &client, std::string body);

    // How a post ended. A 4xx status other than 408 and 429 (which only
    // ask to come back later) is a refusal: Alertmanager refuses a batch
    // it cannot take, and would refuse it again. No answer or any other
    // status is a failure, worth trying again.
    struct Ended {
        AlertmanagerClient *client;
        PostResult result;
    };

    // Carries the posts on for up to `timeout_ms` (-1: no limit), until
    // one ends or one of `watched` can be read (its revents set). The
    // posts that ended.
    std::vector<Ended> wait(std::vector<struct pollfd> &watched, int timeout_ms);

  private:
    struct Multi;
    std::unique_ptr<Multi> multi_;
};

// libcurl's process-wide set-up, for the life of the forwarder.
class HttpLibrary {
  public:
    HttpLibrary();
    ~HttpLibrary();
    HttpLibrary(const HttpLibrary &) = delete;
    HttpLibrary &operator=(const HttpLibrary &) = delete;
};

} // namespace nasalert::cli
