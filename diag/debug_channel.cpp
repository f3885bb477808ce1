// Debug mode, the debug switch file and the debug channel.
#include "diag/debug_channel.h"

#include "diag/text.h"
#include "host/file_calls.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "nasalert.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int32_t alert_dbg_flag = 0;
char alert_dbg_file[NASALERT_DEBUG_FILE_SIZE] = "";

namespace nasalert {

namespace {

// The switch file lies in a world-writable directory and names a file that
// the caller (often root) appends to: it counts only when it is a plain
// file owned by root or by us and writable by nobody else.
bool trustworthy(const struct stat &st) {
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void forget_debug_file() {
    alert_dbg_file[0] = '\0';
}

// What the host layer does on its own (stopping a command that overran its
// deadline) is reported on the debug channel.
void report_from_host(const char *message) {
    format_message("%s", message);
}
const bool host_reports_here = (host::set_reporter(report_from_host), true);

// How many bytes a byte of a message takes on the channel: a control byte
// within it is written as an escape ("\\n", "\\x01"), so that no value
// in it can start a line of its own; the line feed that ends the message
// is written as it is.
std::size_t written_width(unsigned char c, bool last) {
    if (c == '\n' && last)
        return 1;
    if (c == '\n' || c == '\r' || c == '\t')
        return 2;
    return c < 0x20 || c == 0x7f ? 4 : 1;
}

// Escapes the control bytes of the message in place, from its end, as far
// as the area holds them (a message whose escapes do not fit is cut at a
// whole byte); the new length.
std::size_t escape_control_bytes(char *area, std::size_t length, std::size_t capacity) {
    std::size_t kept = 0, escaped = 0;
    for (; kept < length; ++kept) {
        std::size_t width = written_width(static_cast<unsigned char>(area[kept]), kept + 1 == length);
        if (escaped + width > capacity - 1)
            break;
        escaped += width;
    }
    area[escaped] = '\0';
    static const char hex[] = "0123456789abcdef";
    for (std::size_t from = kept, to = escaped; from > 0;) {
        auto c = static_cast<unsigned char>(area[--from]);
        std::size_t width = written_width(c, from + 1 == length);
        to -= width;
        if (width == 1) {
            area[to] = static_cast<char>(c);
            continue;
        }
        area[to] = '\\';
        if (width == 4) {
            area[to + 1] = 'x';
            area[to + 2] = hex[c >> 4];
            area[to + 3] = hex[c & 15];
        } else {
            area[to + 1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        }
    }
    return escaped;
}

} // namespace

int refresh_debug_switch() {
    std::string path = host::resolve(host::kDebugSwitch);
    struct stat st;
    if (host::sys::lstat(path.c_str(), &st) != 0 || !trustworthy(st)) {
        forget_debug_file();
        return 0;
    }
    host::Fd fd = host::open_read_nofollow(path);
    // Stored and loaded as one word, so that a trace outside the library's
    // lock (parameter substitution) reads it whole.
    __atomic_store_n(&alert_dbg_flag, 1, __ATOMIC_RELAXED);
    if (!fd.valid())
        return 0;
    if (host::sys::fstat(fd.get(), &st) != 0 || !trustworthy(st)) {
        forget_debug_file();
        return 0;
    }
    char area[NASALERT_DEBUG_FILE_SIZE] = {};
    ssize_t n = host::sys::read(fd.get(), area, sizeof area - 1);
    if (n > 0)
        strip_line_breaks(area, alert_dbg_file);
    return 0;
}

void format_message(const char *format, ...) {
    char area[kMessageAreaSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(area, sizeof area, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::size_t length = escape_control_bytes(area, std::strlen(area), sizeof area);
    const host::sys::Reporting reporting;
    // A debug file that is not a plain file of root or ours, or that others
    // may write, silences the channel rather than sending it elsewhere.
    host::Fd out = alert_dbg_file[0] != '\0' ? host::open_debug_file(alert_dbg_file) : host::open_console();
    if (out.valid())
        host::write_all(out.get(), area, length);
}

void trace(const char *format, ...) {
    if (__atomic_load_n(&alert_dbg_flag, __ATOMIC_RELAXED) == 0)
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

} // namespace nasalert

extern "C" int initAlertDebug(void) {
    const nasalert::host::LibraryLock library_lock;
    return nasalert::refresh_debug_switch();
}
