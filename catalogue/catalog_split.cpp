// Splitting one catalog line into its key and its value.
#include "catalogue/catalog_split.h"

#include <cstring>

namespace nasalert {

namespace {

// One less than the value area's 1024 bytes, which leaves room for the NUL.
constexpr std::size_t kValueLimit = 1023;

bool is_key_byte(char c, const KeyRule &rule) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (rule.underscore && c == '_');
}

// White space as the C locale has it.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *skip_blanks(const char *p) {
    while (is_blank(*p))
        ++p;
    return p;
}

} // namespace

int split_catalog_line(const char *line, const KeyRule &rule, char *key, char *value) {
    std::size_t key_length = 0;
    // The NUL is no key byte, so the run cannot pass the line's end. Under kAlertKey a sixteenth
    // letter or digit stays unread and, not being '=', makes the result 1.
    while (key_length < rule.limit && is_key_byte(line[key_length], rule))
        ++key_length;
    if (key_length == 0)
        return 0;
    std::memcpy(key, line, key_length);
    key[key_length] = '\0';
    const char *p = skip_blanks(line + key_length);
    if (*p != '=')
        return 1;
    p = skip_blanks(p + 1);
    std::size_t value_length = std::strcspn(p, "\n");
    if (value_length > kValueLimit)
        value_length = kValueLimit;
    // "0001 = " with only a line feed after it ends here, since the blanks skipped include that
    // line feed. `value` stays untouched, so a caller that accepts 1, as apply_alert_line does,
    // must preset it.
    if (value_length == 0)
        return 1;
    std::memcpy(value, p, value_length);
    value[value_length] = '\0';
    return 2;
}

} // namespace nasalert
