// The environment of the host commands: the caller's, or in secure-execution
// mode a fixed PATH and the caller's locale and time zone alone.
#include "host/command_environment.h"

#include "host/testing.h"

#include <atomic>
#include <string_view>
#include <sys/auxv.h>

extern char **environ;

namespace nasalert::host {

namespace {

#ifdef NASALERT_ROOT_OVERRIDE
std::atomic<bool> pretended_secure{false};
#endif

// Where the system's time-zone files lie.
constexpr std::string_view kTimeZoneDirectory = "/usr/share/zoneinfo/";

// A time zone that names no file outside the system's time-zone directory:
// a rule ("UTC0", "CET-1CEST"), a name below that directory, or a path
// into it; never one that climbs out of it with "..".
bool safe_time_zone(std::string_view value) {
    if (!value.empty() && value[0] == ':')
        value.remove_prefix(1);
    if (value.find("..") != std::string_view::npos)
        return false;
    return value.empty() || value[0] != '/' ||
           value.substr(0, kTimeZoneDirectory.size()) == kTimeZoneDirectory;
}

// The caller's variables that a command of a secure-execution caller
// keeps: they choose a language, a format or a time zone by name, and
// hold no path that would have the command read a file of the caller's
// choosing (a message catalog, a locale, a time-zone file, or a FIFO that
// blocks it). Each value is bounded in length.
bool kept_in_secure_mode(std::string_view variable) {
    std::string_view::size_type equals = variable.find('=');
    std::string_view name = variable.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : variable.substr(equals + 1);
#ifdef NASALERT_ROOT_OVERRIDE
    if (name.substr(0, 9) == "NASALERT_")
        return true;
#endif
    if (value.size() > kLongestKeptValue)
        return false;
    if (name == "TZ")
        return safe_time_zone(value);
    bool locale = name == "LANG" || name == "LANGUAGE" || name.substr(0, 3) == "LC_";
    return locale && value.find('/') == std::string_view::npos;
}

} // namespace

bool secure_execution() {
#ifdef NASALERT_ROOT_OVERRIDE
    if (pretended_secure)
        return true;
#endif
    return ::getauxval(AT_SECURE) != 0;
}

CommandEnvironment::CommandEnvironment() : variables_(environ) {
    if (!secure_execution())
        return;
    kept_.push_back(std::string("PATH=") + kSystemPath);
    for (char **variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        if (kept_in_secure_mode(*variable))
            kept_.emplace_back(*variable);
    for (std::string &variable : kept_)
        pointers_.push_back(variable.data());
    pointers_.push_back(nullptr);
    variables_ = pointers_.data();
}

} // namespace nasalert::host

#ifdef NASALERT_ROOT_OVERRIDE
namespace nasalert::testing {
void pretend_secure_execution(bool secure) {
    nasalert::host::pretended_secure = secure;
}
} // namespace nasalert::testing
#endif
