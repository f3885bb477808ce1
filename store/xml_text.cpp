// Character data an XML document can hold: well-formed UTF-8 of the XML
// characters. Anything else would make the whole alert file unparsable.
#include "store/alert_document.h"

#include "diag/text.h"

#include <cstddef>
#include <cstdint>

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

// The length of the well-formed UTF-8 sequence of an XML character at
// `text[at]`, or 0 when there is none.
std::size_t xml_char_length(const std::string &text, std::size_t at) {
    Utf8Char c = decode_utf8(std::string_view(text).substr(at));
    return c.length != 0 && is_xml_char(c.code) ? c.length : 0;
}

} // namespace

std::string xml_safe_text(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = xml_char_length(text, at);
        if (len == 0) {
            out += '?';
            ++at;
        } else {
            out.append(text, at, len);
            at += len;
        }
    }
    return out;
}

} // namespace nasalert
