// Character data an XML document can hold: well-formed UTF-8 of the XML
// characters. Anything else would make the whole alert file unparsable.
#include "store/alert_document.h"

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
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return is_xml_char(lead) ? 1 : 0;
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0 || lead > 0xF4 || at + len > text.size())
        return 0;
    uint32_t c = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return c >= smallest[len] && is_xml_char(c) ? len : 0;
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
