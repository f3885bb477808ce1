// Alertmanager as nasalert forward speaks to it: the alerts of its v2 API
// and a client that posts them over HTTP or HTTPS (libcurl).
#pragma once

#include "fleet.h"

#include <cstdint>
#include <ctime>
#include <memory>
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

// A URL as it may be printed: any user and password in it replaced.
std::string printable_url(const std::string &url);
// True when the URL carries a user (and perhaps a password) of its own.
bool url_has_credentials(const std::string &url);

struct Credentials {
    std::string bearer_token;
    std::string user, password; // basic auth when user is not empty
    // For https: the CA certificates to trust, in place of the system's
    // bundle (CURLOPT_CAINFO replaces it; it does not add to it).
    std::string ca_file;
    bool any() const { return !bearer_token.empty() || !user.empty(); }
};

// How a post ended. Alertmanager refuses a batch it cannot take with a
// 4xx status: sending it again would be refused again.
struct PostResult {
    enum class Kind { sent, refused, failed };
    Kind kind = Kind::sent;
    std::string message; // what went wrong, with the reply's body
};

// One Alertmanager: its base URL (scheme, host, port and any path prefix).
class AlertmanagerClient {
  public:
    AlertmanagerClient(const std::string &url, const Credentials &credentials);
    ~AlertmanagerClient();
    AlertmanagerClient(const AlertmanagerClient &) = delete;
    AlertmanagerClient &operator=(const AlertmanagerClient &) = delete;

    // The URL without its credentials, for messages.
    const std::string &url() const { return url_; }
    // Posts a JSON array of alerts. A 4xx status other than 408 and 429
    // (which only ask to come back later) is a refusal; no answer or any
    // other status is a failure, worth trying again.
    PostResult post(const std::string &body);

  private:
    struct Handle;
    std::string url_;
    std::unique_ptr<Handle> handle_;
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
