// Small tools of the alert file: child lookup, ampersand escaping, releasing
// a document with the XML library's state, and decimal text.
#include "host/library_lock.h"
#include "nasalert.h"
#include "store/alert_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <cstring>

namespace {

constexpr std::size_t kEscapeLimit = 255;

const char *escape_piece(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

} // namespace

namespace nasalert {

// Escapes a text in place for markup that reads "&" as the start of a
// reference; cut once the output reaches 255 characters, and before a
// piece that would not fit the buffer with its NUL.
char *escape_ampersand_text(char *text, std::size_t size) {
    if (text == nullptr || size == 0 || std::strchr(text, '&') == nullptr)
        return nullptr;
    char out[kConvertXmlStringSize];
    std::size_t limit = size < sizeof out ? size - 1 : sizeof out - 1;
    std::size_t used = 0;
    for (const char *p = text; *p != '\0' && used < kEscapeLimit; ++p) {
        const char *piece = escape_piece(*p);
        std::size_t n = piece == nullptr ? 1 : std::strlen(piece);
        if (used + n > limit)
            break;
        std::memcpy(out + used, piece == nullptr ? p : piece, n);
        used += n;
    }
    out[used] = '\0';
    std::memcpy(text, out, used + 1);
    return text;
}

} // namespace nasalert

extern "C" {

xmlNodePtr searchXmlChildren(xmlNodePtr node, const char *name, char *dest, int size) {
    if (dest != nullptr && size > 0)
        std::memset(dest, 0, static_cast<std::size_t>(size));
    if (node == nullptr || name == nullptr)
        return nullptr;
    xmlNodePtr child = node->children;
    while (child != nullptr && xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>(name)) != 0)
        child = child->next;
    if (child == nullptr || dest == nullptr || size <= 0)
        return child;
    // An element holding one text node (every element the writer makes)
    // gives that text as it stands, without a copy of its own.
    xmlNodePtr only = child->children;
    if (only != nullptr && only->next == nullptr && only->type == XML_TEXT_NODE && only->content != nullptr) {
        std::size_t len =
            strnlen(reinterpret_cast<const char *>(only->content), static_cast<std::size_t>(size) - 1);
        std::memcpy(dest, only->content, len);
        return child;
    }
    xmlChar *content = xmlNodeGetContent(child);
    if (content != nullptr) {
        std::size_t len =
            strnlen(reinterpret_cast<const char *>(content), static_cast<std::size_t>(size) - 1);
        std::memcpy(dest, content, len);
        xmlFree(content);
    }
    return child;
}

// The buffer the header asks of a caller: 255 characters, one last piece of
// up to six, and the NUL.
char *convertXmlString(char *text) {
    return nasalert::escape_ampersand_text(text, nasalert::kConvertXmlStringSize);
}

void freeXmlMemory(xmlDocPtr doc) {
    const nasalert::host::LibraryLock library_lock;
    if (doc != nullptr)
        xmlFreeDoc(doc);
    xmlCleanupParser();
    xmlMemoryDump();
}

// Negative remainders index the digit string from its middle, so no value
// is negated and the smallest 64-bit value converts too. The buffer is the
// calling thread's own: its text lasts until that thread's next call.
char *lltoa(int64_t value) {
    static const char digits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    static thread_local char buffer[32];
    std::size_t len = 0;
    int64_t rest = value;
    do {
        int64_t quotient = rest / 10;
        buffer[len++] = digits[35 + (rest - quotient * 10)];
        rest = quotient;
    } while (rest != 0);
    if (value < 0)
        buffer[len++] = '-';
    buffer[len] = '\0';
    for (std::size_t i = 0, j = len - 1; i < j; ++i, --j) {
        char c = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = c;
    }
    return buffer;
}

} // extern "C"
