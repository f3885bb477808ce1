// What a code says of its alert: its severity band, with the edges that
// each operation draws, and the codes with rules of their own. Constants
// and constexpr functions only: the tool includes this header too.
#pragma once

#include <cstdint>

namespace nasalert {

// ---- Severity bands ----
// The bands as the definitions' priorities number them.
inline constexpr int kCriticalBand = 0;
inline constexpr int kWarningBand = 1;
inline constexpr int kInfoBand = 2;
inline constexpr int kNoBand = -1;

// A code's thousands, truncated toward zero: 0 critical (below 1000), 1
// warning (1000 to 1999), 2 info (2000 to 2999). The stored list orders by
// it alone, so every code has one, even outside the three bands.
constexpr int severity_band(int alert_code) {
    return alert_code / 1000;
}

// The codes the bands name: 0 to 2999 (the analytics counters, the tool's
// band names).
constexpr bool has_severity_band(int alert_code) {
    return alert_code >= 0 && alert_code <= 2999;
}

// The codes an alert can be recorded with: 1 to 2999 (0 is no alert).
constexpr bool is_recordable_code(int alert_code) {
    return alert_code >= 1 && alert_code <= 2999;
}

// Whether a code lies below the end of `band`: a notification threshold
// lets through its own band and every more severe one, negative codes too.
constexpr bool below_band_end(int alert_code, int band) {
    return alert_code < (band + 1) * 1000;
}

// The band that the removal of the latest warning or info gives a selector
// and a stored code: 1001 to 1999 warning, above 2000 info, else none. 1000
// and 2000 fall in neither band there, as that removal has always drawn
// its edges.
constexpr int removal_band(int alert_code) {
    if (alert_code >= 1001 && alert_code <= 1999)
        return kWarningBand;
    return alert_code > 2000 ? kInfoBand : kNoBand;
}

// ---- Codes with rules of their own ----
// The LED script of this code gets its whole parameter string as one value
// rather than the values split out of it.
inline constexpr int kWholeParameterLedCode = 2222;

constexpr bool led_takes_whole_parameter(int alert_code) {
    return alert_code == kWholeParameterLedCode;
}

// A repeat of these codes merges into the stored record of the code
// whatever its parameters, and the record takes the latest parameter
// string.
constexpr bool merges_any_parameters(int alert_code) {
    return alert_code == 209 || alert_code == 210 || alert_code == 2223;
}

// Bit of AlertDefinition::flags: the presented message of a repeated alert
// takes the repeat-count suffix.
inline constexpr uint32_t kRepeatCountFlag = 2;

constexpr bool shows_repeat_count(uint32_t flags) {
    return (flags & kRepeatCountFlag) != 0;
}

} // namespace nasalert
