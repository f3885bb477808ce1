// Applying the lines of message catalog files to the alert table and the
// system texts.
#include "catalogue/catalog_lines.h"

#include "catalogue/catalog_split.h"

#include "catalogue/definitions.h"
#include "diag/text.h"
#include "nasalert.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace nasalert {

namespace {

// The number formed by the key's leading digits; 0 when it starts with a
// letter. Keys are at most five bytes here, so it cannot overflow.
int key_number(const char *key) {
    int number = 0;
    for (const char *p = key; *p >= '0' && *p <= '9'; ++p)
        number = number * 10 + (*p - '0');
    return number;
}

// A text ending in a tab and one more byte loses them: the value is cut at
// its last tab.
void cut_trailing_tab(char *value) {
    std::size_t length = std::strlen(value);
    if (length >= 2 && value[length - 2] == '\t')
        *std::strrchr(value, '\t') = '\0';
}

} // namespace

void apply_alert_line(const char *line, int &row_hint) {
    if (std::strstr(line, " LCD = ") != nullptr)
        return;
    char key[16];
    char value[kCatalogLineSize];
    value[0] = '\0';
    if (split_catalog_line(line, kAlertKey, key, value) < 1)
        return;
    // The line end of a CR LF file leaves its carriage return on the value;
    // a file with bare line feeds keeps every byte of its texts.
    std::size_t length = std::strlen(value);
    if (length > 0 && value[length - 1] == '\r')
        value[length - 1] = '\0';
    std::size_t key_length = std::strlen(key);
    if (key_length != 4 && key_length != 5)
        return;
    cut_trailing_tab(value);
    AlertDefinition *definition = find_definition_from(key_number(key), row_hint);
    if (definition == nullptr)
        return;
    if (key_length == 4)
        copy_text(definition->message, value);
    else
        copy_text(definition->description, value);
}

void apply_system_line(const char *line) {
    char key[32] = {};
    char value[kCatalogLineSize] = {};
    if (split_catalog_line(line, kSystemKey, key, value) < 2)
        return;
    char text[kCatalogLineSize] = {};
    strip_line_breaks(value, text);
    if (text[0] == '\0')
        return;
    for (SystemText *row = system_txt; row->name != nullptr; ++row)
        if (::strcasecmp(row->name, key) == 0)
            copy_text(row->text, text);
}

} // namespace nasalert
