// The alert document inside the library: an owned document released as
// every read and write of the alert file ends, building and formatting one, and
// taking its records.
#pragma once

#include "nasalert.h"
#include "store/alert_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

namespace nasalert {

// Frees the document alone. The XML library's global state belongs to the
// whole process, and other threads of the caller may be using it: the
// library never cleans it up behind their back.
struct XmlDocumentRelease {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentRelease>;

// White-space text between elements dropped (the reader walks the siblings
// of the first item), no dictionary.
inline constexpr int kAlertParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NODICT;

// A document of "config" holding one "item" per record; null when the XML
// library runs out of memory.
XmlDocument build_alert_document(const std::vector<StoredFields> &records);

// The bytes of a document formatted in memory, released with the XML
// library's own free.
struct XmlBytesRelease {
    void operator()(xmlChar *bytes) const { xmlFree(bytes); }
};
struct FormattedDocument {
    std::unique_ptr<xmlChar, XmlBytesRelease> bytes;
    std::size_t size = 0;
};

// The document formatted, as UTF-8, in memory; no bytes when the XML
// library runs out of memory.
FormattedDocument format_alert_document(xmlDocPtr doc);

// Appends one record per item of the document to the list, in document
// order, numbered by position.
void append_alert_records(xmlDocPtr doc, AlertXMLList *list);

// What convertXmlString may write: 255 characters, a last escape of up to
// six, and the NUL.
inline constexpr std::size_t kConvertXmlStringSize = 261;

// convertXmlString for a buffer of `size` bytes: the escaped text is cut
// before the first piece that would not fit with its NUL, so that nothing
// is written past the buffer. Null when the text holds no "&" (or size is
// 0), the text left as it was.
char *escape_ampersand_text(char *text, std::size_t size);

} // namespace nasalert
