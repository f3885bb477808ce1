// Inside the host layer: what it reports of its own (a command stopped or
// given up on, a command that could not start), on the route installed
// with set_reporter.
#pragma once

namespace nasalert::host {

// Formats the message (printf-style, at most 640 bytes) and hands it to the
// reporter; nothing when none is installed.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "Can not start <program> (<reason>)": the one report of a command that
// could not be started, whatever its kind.
void report_not_started(const char *program, int error);

} // namespace nasalert::host
