// One line of a message catalog file, applied to the process-wide tables.
#pragma once

#include <cstddef>

namespace nasalert {

// Lines are read in pieces of at most this many bytes (a 1024-byte buffer);
// a longer line is handled as several lines.
inline constexpr std::size_t kCatalogLineSize = 1024;

// A line of an alert catalog file ("0001 = text", "0001D = text"): sets the
// message (four-byte key) or description (five-byte key) of the definition
// the key's leading digits name. Lines holding " LCD = ", keys of other
// lengths and keys naming no definition change nothing. `row_hint` carries
// the table position from one line of a file to the next (start at 0).
void apply_alert_line(const char *line, int &row_hint);

// A line of a system catalog file ("SYS_COUNTS = text"): replaces the text
// of every system text of that name, told apart regardless of case. A line
// without a value changes nothing.
void apply_system_line(const char *line);

} // namespace nasalert
