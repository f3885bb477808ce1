// The alert document: built from stored fields, and saved formatted as UTF-8
// in memory.
#include "store/alert_document.h"

#include <libxml/xmlmemory.h>

namespace nasalert {

namespace {

const xmlChar *X(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}

// xmlNewTextChild escapes the content itself, so every character of the
// text reaches the file literally. An empty text gives no text node, so
// that the element is saved as an empty-element tag.
bool add_text(xmlNodePtr item, const char *name, const char *text) {
    return xmlNewTextChild(item, nullptr, X(name), text[0] != '\0' ? X(text) : nullptr) != nullptr;
}

bool add_number(xmlNodePtr item, const char *name, int64_t value) {
    return add_text(item, name, lltoa(value));
}

// The reader takes every number as a signed 32-bit value, so a count is
// written as one too: whatever a record holds (even a count read from a
// negative text) comes back the same after a rewrite.
int64_t counts_text_value(uint32_t counts) {
    return static_cast<int32_t>(counts);
}

bool add_item(xmlNodePtr root, const StoredFields &fields) {
    xmlNodePtr item = xmlNewNode(nullptr, X("item"));
    if (item == nullptr)
        return false;
    if (xmlAddChild(root, item) == nullptr) {
        xmlFreeNode(item);
        return false;
    }
    char parameter[NASALERT_PARAMETER_SIZE];
    stored_parameter(fields.parameter, parameter);
    return add_number(item, "customer", fields.customer) && add_number(item, "alertID", fields.alertID) &&
           add_number(item, "alertCode", fields.alertCode) &&
           add_number(item, "alertTime", fields.alertTime) && add_text(item, "parameter", parameter) &&
           add_number(item, "counts", counts_text_value(fields.counts));
}

} // namespace

XmlDocument build_alert_document(const std::vector<StoredFields> &records) {
    XmlDocument doc(xmlNewDoc(X("1.0")));
    if (!doc)
        return doc;
    doc->charset = XML_CHAR_ENCODING_UTF8;
    xmlNodePtr root = xmlNewNode(nullptr, X("config"));
    if (root == nullptr)
        return XmlDocument();
    xmlDocSetRootElement(doc.get(), root);
    for (const StoredFields &fields : records)
        if (!add_item(root, fields))
            return XmlDocument();
    return doc;
}

// Made whole in memory before any of it reaches a file: the writer then
// knows every byte it must find there.
FormattedDocument format_alert_document(xmlDocPtr doc) {
    xmlChar *bytes = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &bytes, &size, "UTF-8", 1);
    FormattedDocument text;
    text.bytes.reset(bytes);
    text.size = bytes != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0;
    if (text.size == 0)
        text.bytes.reset();
    return text;
}

} // namespace nasalert
