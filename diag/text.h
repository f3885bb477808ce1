// Text helpers shared by every layer and the tool: copies into fixed-size
// arrays, line breaks taken out, and UTF-8 decoding. Header-only, so that
// the tool can use them without reaching the library's internals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nasalert {

// The text of a fixed-size array: up to its first NUL, or all of it when
// it holds none.
inline std::string_view array_text(const char *array, std::size_t size) {
    return {array, strnlen(array, size)};
}
template <std::size_t N> std::string_view array_text(const char (&array)[N]) {
    return array_text(array, N);
}

// Copies `from` into the array `to`, cut to fit, always terminated.
template <std::size_t N> void copy_text(char (&to)[N], std::string_view from) {
    std::size_t length = from.size() < N - 1 ? from.size() : N - 1;
    std::memcpy(to, from.data(), length);
    to[length] = '\0';
}

// Copies `source` into `dest` without its CR and LF bytes. 0, or -1 when
// either is null.
inline int strip_line_breaks(const char *source, char *dest) {
    if (source == nullptr || dest == nullptr)
        return -1;
    char *out = dest;
    for (const char *p = source; *p != '\0'; ++p)
        if (*p != '\r' && *p != '\n')
            *out++ = *p;
    *out = '\0';
    return 0;
}

// How many of the first `length` bytes of `text` remain once a UTF-8
// sequence left without its last bytes at their end is dropped: a cut at
// `length` then ends at a whole character. Bytes that are not UTF-8 are
// kept as they are.
inline std::size_t whole_characters(const char *text, std::size_t length) {
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t start = length;
    while (start > 0 && length - start < 3 && continuation(text[start - 1]))
        --start;
    if (start == 0)
        return length;
    auto lead = static_cast<unsigned char>(text[start - 1]);
    std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) < needed ? start - 1 : length;
}

// The character at the start of a text and the bytes it takes.
struct Utf8Char {
    uint32_t code = 0;
    std::size_t length = 0; // 0: no well-formed sequence starts there
};

// Decodes the sequence at the start of `text`. Only well-formed UTF-8
// counts: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short by the text's end.
inline Utf8Char decode_utf8(std::string_view text) {
    if (text.empty())
        return {};
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || length > text.size())
        return {};
    uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {};
        code = (code << 6) | (next & 0x3Fu);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return {code, length};
}

} // namespace nasalert
