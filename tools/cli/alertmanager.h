// Alertmanager as nasalert forward speaks to it: the alerts of its v2 API
// and a client that posts them over HTTP or HTTPS (libcurl).
#pragma once

#include "cli.h"

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nasalert::cli {

// Label names and values, sorted by name: the identity of an alert to
// Alertmanager.
using Labels = std::vector<std::pair<std::string, std::string>>;

struct LabelSettings {
    std::string instance;
    Labels extra; // from --label, checked
};

// alertname, code, severity, instance, the extra labels, and the parameter
// string when the alert's code takes parameters.
Labels alert_labels(const AlertInfoNode &alert, const LabelSettings &settings);
// One alert of a POST /api/v2/alerts body.
std::string alert_object(const Labels &labels, const AlertInfoNode &alert, std::time_t ends_at);
// A time in RFC 3339 form, UTC.
std::string rfc3339(std::time_t time);

struct Credentials {
    std::string bearer_token;
    std::string user, password; // basic auth when user is not empty
    std::string ca_file;        // extra CA certificates for https
};

// One Alertmanager: its base URL (scheme, host, port and any path prefix).
class AlertmanagerClient {
  public:
    AlertmanagerClient(const std::string &url, const Credentials &credentials);
    ~AlertmanagerClient();
    AlertmanagerClient(const AlertmanagerClient &) = delete;
    AlertmanagerClient &operator=(const AlertmanagerClient &) = delete;

    const std::string &url() const { return url_; }
    // Posts a JSON array of alerts: empty when Alertmanager took them,
    // otherwise what went wrong.
    std::string post(const std::string &body);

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
