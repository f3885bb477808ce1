// The command values of a parameter string: the words it gives the LED and
// registration commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nasalert {

inline constexpr std::size_t kMaxCommandValues = 6;

// Splits at commas: the first value runs to the first comma that follows a
// character other than a comma (leading commas stay part of it); each
// further value is a run of characters other than commas, so runs of commas
// and a trailing comma give no empty values. An empty string gives one
// empty value. Every value is kept whole; values beyond the sixth are
// dropped, and the drop is reported on the debug channel for `alert_code`.
std::vector<std::string> command_values(std::string_view parameter, int alert_code);

} // namespace nasalert
