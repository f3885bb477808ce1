// The three substitutions on arbitrary texts, each writing into an area of
// exactly the size its contract promises the caller needs, so that a write
// past it is caught.
//
// Input: one byte choosing the operation, one byte for its count, then
// NUL-separated texts: parameter string and template, or description and
// slot values.
#include "fuzz/fuzz_root.h"
#include "nasalert.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSlot = 512;

std::vector<std::string> split_at_nul(const uint8_t *data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

struct Area {
    explicit Area(std::size_t n) : size(n), bytes(static_cast<char *>(std::malloc(n))) {
        std::memset(bytes, 'X', n);
    }
    ~Area() { std::free(bytes); }
    std::size_t size;
    char *bytes;
};

void placeholders(uint8_t flags, const std::vector<std::string> &parts) {
    const char *parameter = (flags & 1) != 0 ? nullptr : parts[0].c_str();
    const char *templ = parts.size() > 1 ? parts[1].c_str() : "";
    Area out(512);
    prepareVariableSubstitute(parameter, templ, out.bytes);
    if (std::memchr(out.bytes, '\0', out.size) == nullptr)
        std::abort();
}

void snmp(uint8_t count, const std::vector<std::string> &parts) {
    const std::string &parameter = parts[0];
    const char *format = parts.size() > 1 ? parts[1].c_str() : "";
    // Each value fills at most one conversion, so the format and the whole
    // parameter string bound the result.
    Area out(std::strlen(format) + parameter.size() + 1);
    prepareVariableSubstituteForSnmp(static_cast<int>(count % 9) - 1, parameter.c_str(), format, out.bytes);
}

void description(uint8_t count, const std::vector<std::string> &parts) {
    AlertDefinition definition = {};
    definition.paramCount = static_cast<int>(count % 8) - 1;
    std::strncpy(definition.description, parts[0].c_str(), sizeof definition.description - 1);
    std::vector<char> slots(6 * kSlot, '\0');
    std::size_t needed = std::strlen(definition.description) + 1;
    for (std::size_t k = 0; k < 6; ++k) {
        if (k + 1 >= parts.size())
            break;
        std::strncpy(slots.data() + k * kSlot, parts[k + 1].c_str(), kSlot - 1);
        if (static_cast<int>(k) <= definition.paramCount)
            needed += std::strlen(slots.data() + k * kSlot);
    }
    Area out(needed);
    int written = combineAlertDesc(out.bytes, &definition, slots.data());
    if (written >= 0 && static_cast<std::size_t>(written) >= needed)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    nasalert::fuzz::fuzz_root();
    std::vector<std::string> parts = split_at_nul(data + 2, size - 2);
    switch (data[0] % 3) {
    case 0:
        placeholders(data[1], parts);
        break;
    case 1:
        snmp(data[1], parts);
        break;
    default:
        description(data[1], parts);
        break;
    }
    return 0;
}
