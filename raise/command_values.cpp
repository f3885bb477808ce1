/*
 * Cuts a comma-separated parameter into views, then copies at most the first kMaxCommandValues of
 * them into strings that no longer depend on the parameter's storage; an excess is reported and
 * dropped.
 */
#include "raise/command_values.h"

#include "diag/debug_channel.h"

namespace nasalert {

namespace {

std::vector<std::string_view> split(std::string_view s) {
    std::size_t first_end = std::string_view::npos;
    // A comma at the start or right after another comma does not end the first value: ",,a,b" is
    // cut at index 3, giving ",,a" and "b".
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] == ',' && s[i - 1] != ',') {
            first_end = i;
            break;
        }
    // Without a cut the whole text is one value, even when empty.
    if (first_end == std::string_view::npos)
        return {s};
    std::vector<std::string_view> values{s.substr(0, first_end)};
    std::string_view rest = s.substr(first_end + 1);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view word = rest.substr(0, comma);
        // Empty later words are skipped, so "a,,b" gives just "a" and "b".
        if (!word.empty())
            values.push_back(word);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return values;
}

} // namespace

std::vector<std::string> command_values(std::string_view parameter, int alert_code) {
    std::vector<std::string_view> all = split(parameter);
    if (all.size() > kMaxCommandValues)
        format_message("Parameter of alertCode:%d has %zu values, only %zu reach the commands \n", alert_code,
                       all.size(), kMaxCommandValues);
    std::size_t kept = all.size() < kMaxCommandValues ? all.size() : kMaxCommandValues;
    return std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
}

} // namespace nasalert
