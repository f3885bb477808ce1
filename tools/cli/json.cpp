// Texts as the outputs carry them: JSON string literals for the --json
// outputs, visibly escaped texts for the plain ones.
#include "cli.h"

#include "diag/text.h"

#include <algorithm>
#include <cstdio>

namespace nasalert::cli {

namespace {

void append_hex(std::string &out, const char *form, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, form, value);
    out += buffer;
}

void append_escaped(std::string &out, char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default:
        // Without the cast, a signed char of 0x80 or above would be negative and pass as a control
        // character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            append_hex(out, "\\u%04x", static_cast<unsigned char>(c));
        else
            out += c;
    }
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        Utf8Char next = decode_utf8(text);
        if (next.length == 0)
            append_hex(out, "\\x%02x", static_cast<unsigned char>(text[0]));
        else if (next.code == '\\')
            out += "\\\\";
        else if (next.code == '\n')
            out += "\\n";
        else if (next.code == '\r')
            out += "\\r";
        else if (next.code == '\t')
            out += "\\t";
        else if (next.code < 0x20 || next.code == 0x7F)
            append_hex(out, "\\x%02x", next.code);
        else if (next.code >= 0x80 && next.code <= 0x9F)
            append_hex(out, "\\u%04x", next.code);
        else
            out.append(text.substr(0, next.length));
        // A length of 0 marks a byte that does not decode; stepping over at least one byte keeps
        // the loop moving.
        text.remove_prefix(std::max<std::size_t>(next.length, 1));
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        std::size_t length = decode_utf8(text).length;
        if (length == 0) {
            out += "\\ufffd";
            length = 1;
        } else if (length == 1) {
            append_escaped(out, text[0]);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

} // namespace nasalert::cli
