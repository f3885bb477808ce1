// nasalert fire CODE [PARAMETERS] [--customer N]
#include "cli.h"

#include <cstdio>
#include <optional>

namespace nasalert::cli {

namespace {

// The parameter string, or none at all when the command line gives none
// (an empty one still is a parameter string, of one empty value).
std::optional<std::string> checked_parameters(const std::vector<std::string> &words) {
    if (words.size() < 2)
        return std::nullopt;
    if (words.size() > 2)
        usage_error("too many arguments: the parameters are one string, the values joined by commas");
    check_parameter_length(words[1]);
    return words[1];
}

} // namespace

int command_fire(const std::vector<std::string> &words) {
    Arguments args(words, {{"customer", true}});
    if (print_help_if_asked("fire", args))
        return kSuccess;
    const std::vector<std::string> &positional = args.positional();
    if (positional.empty())
        usage_error("missing alert code");
    int code = parse_defined_code(positional[0]);
    std::optional<std::string> parameters = checked_parameters(positional);
    int customer = 0;
    if (auto value = args.value("customer"))
        customer = static_cast<int>(parse_number(*value, "customer", INT32_MIN, INT32_MAX));
    LibraryOutput to_stderr;
    fireAlert(customer, code, parameters ? parameters->c_str() : nullptr);
    return kSuccess;
}

} // namespace nasalert::cli
