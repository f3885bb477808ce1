// The alerts of Alertmanager's v2 API, as nasalert forward sends them.
#include "alertmanager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace nasalert::cli {

namespace {

// The size test tells the first pair from the rest: only the opening brace is in the text before
// it, so no comma goes out. Pairs keep the order given, and an empty list gives "{}".
std::string json_map(const Labels &pairs) {
    std::string out = "{";
    for (const auto &pair : pairs)
        out += (out.size() > 1 ? "," : "") + json_string(pair.first) + ":" + json_string(pair.second);
    return out + "}";
}

} // namespace

// The sort comes last, after the extra labels are in, so the same set of labels gives the same
// sequence whatever order --label came in.
Labels alertmanager_labels(const AlertInfoNode &alert, const LabelSettings &settings) {
    Labels labels = alert_labels(alert);
    labels.emplace_back("alertname", "NasAlert" + std::to_string(alert.alertCode));
    labels.emplace_back("instance", settings.instance);
    labels.insert(labels.end(), settings.extra.begin(), settings.extra.end());
    std::sort(labels.begin(), labels.end());
    return labels;
}

std::string alert_object(const Labels &labels, const AlertInfoNode &alert, Millis starts_at, Millis ends_at) {
    // Alertmanager tells alerts apart by their labels alone, so a new count here updates the alert
    // instead of opening another.
    Labels annotations = {{"summary", std::string(array_text(alert.alertMSG))},
                          {"description", std::string(array_text(alert.alertDesc))},
                          {"count", std::to_string(alert.counts)},
                          {"id", std::to_string(alert.alertID)}};
    return "{\"labels\":" + json_map(labels) + ",\"annotations\":" + json_map(annotations) +
           ",\"startsAt\":" + json_string(rfc3339(starts_at)) +
           ",\"endsAt\":" + json_string(rfc3339(ends_at)) + "}";
}

Millis now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339(Millis time) {
    // Division truncates toward zero, so a time before the epoch needs one second less to keep the
    // milliseconds within 0 to 999: -1 gives second -1 and 999 milliseconds.
    std::time_t seconds = static_cast<std::time_t>(time / 1000 - (time % 1000 < 0 ? 1 : 0));
    int millis = static_cast<int>(time - static_cast<Millis>(seconds) * 1000);
    struct tm parts {};
    char text[32];
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts) == 0)
        return "1970-01-01T00:00:00.000Z";
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", millis);
    return std::string(text) + fraction;
}

} // namespace nasalert::cli
