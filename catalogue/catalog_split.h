// Splitting one catalog line into its key and its value.
#pragma once

#include <cstddef>

namespace nasalert {

// Which bytes a key is made of, and how many of them are taken.
struct KeyRule {
    std::size_t limit; // at most this many key bytes are taken
    bool underscore;   // '_' is a key byte besides digits and letters
};

inline constexpr KeyRule kAlertKey = {15, false};
inline constexpr KeyRule kSystemKey = {31, true};

// Splits `line` as "KEY = VALUE": the key is the run of key bytes at the
// very start (at most `rule.limit` of them), then any white space, "=",
// any white space (line ends included), and the value runs to the next line
// feed (at most 1023 bytes). `key` takes `rule.limit` + 1 bytes, `value`
// 1024; both are terminated when set. Returns how many of the two were
// found, in order: 0 without a key, 1 with a key but no "=" or no value.
// (Exactly what sscanf with "%15[0-9a-zA-Z] = %1023[^\n]", or
// "%31[0-9a-zA-Z_] = ...", gives, without its cost per line.)
int split_catalog_line(const char *line, const KeyRule &rule, char *key, char *value);

} // namespace nasalert
