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

// The caller's variables that a command of a secure-execution caller
// keeps: they choose a language, a format or a time zone by name.
bool kept_in_secure_mode(std::string_view variable) {
    std::string_view name = variable.substr(0, variable.find('='));
#ifdef NASALERT_ROOT_OVERRIDE
    if (name.substr(0, 9) == "NASALERT_")
        return true;
#endif
    return name == "LANG" || name == "LANGUAGE" || name.substr(0, 3) == "LC_" || name == "TZ";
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
