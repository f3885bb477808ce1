// The three message routes of the library:
//  - format_message: the debug channel (the debug file named by the switch
//    file, else the console), written whatever the debug mode, one line a
//    message: a control byte of a value in it is written as an escape
//    ("\n", "\x01"), so that no value starts a line of its own;
//  - trace: standard output, only in debug mode;
//  - plain printf/puts on standard output, always (list printers, the alert
//    file reader, a few allocation messages).
#pragma once

#include <cstddef>

namespace nasalert {

#define NASALERT_PRINTF(f, a) __attribute__((format(printf, f, a)))

void format_message(const char *format, ...) NASALERT_PRINTF(1, 2);
void trace(const char *format, ...) NASALERT_PRINTF(1, 2);

inline constexpr std::size_t kMessageAreaSize = 2560;

} // namespace nasalert
