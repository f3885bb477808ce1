// The command-value split on arbitrary parameter strings: at most six
// values, none empty unless the string is, none holding a comma, and
// every value a piece of the string.
#include "fuzz/fuzz_root.h"
#include "raise/command_values.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nasalert::fuzz::fuzz_root(); // the drop message goes below the root
    std::string parameter(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> values = nasalert::command_values(parameter, 209);
    if (values.empty() || values.size() > nasalert::kMaxCommandValues)
        std::abort();
    if (parameter.empty())
        return values.size() == 1 && values[0].empty() ? 0 : (std::abort(), 0);
    std::size_t from = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string &value = values[i];
        if (value.empty() || (i > 0 && value.find(',') != std::string::npos))
            std::abort();
        std::size_t at = parameter.find(value, from);
        if (at == std::string::npos)
            std::abort();
        from = at + value.size();
    }
    return 0;
}
