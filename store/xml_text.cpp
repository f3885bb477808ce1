// The stored form of a parameter: character data an XML document can hold
// (well-formed UTF-8 of the XML characters; anything else would make the
// whole alert file unparsable), at most 1023 bytes of it.
#include "store/alert_file.h"

#include "diag/text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nasalert {

namespace {

bool is_xml_char(uint32_t c) {
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    if (c == 0xFFFE || c == 0xFFFF)
        return false;
    return c <= 0x10FFFF;
}

// The length of the well-formed UTF-8 sequence of an XML character at the
// start of `text`, or 0 when there is none.
std::size_t xml_char_length(std::string_view text) {
    Utf8Char c = decode_utf8(text);
    return c.length != 0 && is_xml_char(c.code) ? c.length : 0;
}

} // namespace

// One byte that cannot be held becomes one "?", so the text keeps its
// length up to the cut, and the cut falls between characters by
// construction: a character that would end past the limit is left out.
std::size_t stored_parameter(std::string_view text, char (&stored)[NASALERT_PARAMETER_SIZE]) {
    constexpr std::size_t limit = NASALERT_PARAMETER_SIZE - 1;
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t taken = xml_char_length(text.substr(at));
        if (length + (taken == 0 ? 1 : taken) > limit)
            break;
        if (taken == 0) {
            stored[length++] = '?';
            ++at;
        } else {
            std::memcpy(stored + length, text.data() + at, taken);
            length += taken;
            at += taken;
        }
    }
    stored[length] = '\0';
    return length;
}

} // namespace nasalert
