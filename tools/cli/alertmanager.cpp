// The alerts of Alertmanager's v2 API, as nasalert forward sends them.
#include "alertmanager.h"

#include <algorithm>

namespace nasalert::cli {

namespace {

// Whether the alert's code takes parameters, so that its parameter string
// tells two alerts of the code apart.
bool takes_parameters(int code) {
    int row = findThelertCodeInTable(code);
    return row >= 0 && alert_table[row].paramCount > 0;
}

std::string json_map(const Labels &pairs) {
    std::string out = "{";
    for (const auto &pair : pairs)
        out += (out.size() > 1 ? "," : "") + json_string(pair.first) + ":" + json_string(pair.second);
    return out + "}";
}

} // namespace

Labels alert_labels(const AlertInfoNode &alert, const LabelSettings &settings) {
    Labels labels = {{"alertname", "NasAlert" + std::to_string(alert.alertCode)},
                     {"code", std::to_string(alert.alertCode)},
                     {"severity", severity_name(alert.priority)},
                     {"instance", settings.instance}};
    std::string_view parameter = array_text(alert.parameter);
    if (!parameter.empty() && takes_parameters(alert.alertCode))
        labels.emplace_back("parameter", std::string(parameter));
    labels.insert(labels.end(), settings.extra.begin(), settings.extra.end());
    std::sort(labels.begin(), labels.end());
    return labels;
}

std::string alert_object(const Labels &labels, const AlertInfoNode &alert, std::time_t ends_at) {
    Labels annotations = {{"summary", std::string(array_text(alert.alertMSG))},
                          {"description", std::string(array_text(alert.alertDesc))},
                          {"count", std::to_string(alert.counts)},
                          {"id", std::to_string(alert.alertID)}};
    return "{\"labels\":" + json_map(labels) + ",\"annotations\":" + json_map(annotations) +
           ",\"startsAt\":" + json_string(rfc3339(alert.alertTime)) +
           ",\"endsAt\":" + json_string(rfc3339(ends_at)) + "}";
}

std::string rfc3339(std::time_t time) {
    struct tm parts {};
    char text[32];
    if (::gmtime_r(&time, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}

} // namespace nasalert::cli
