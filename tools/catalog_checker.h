// Checks message catalog files against the alert definitions.
//
// A finding names the file, the line and what is wrong, so that a
// translator can go straight to it. A catalog passes when the checker finds
// nothing. The checker reads the files by the same line rules as the
// library's loaders and also holds them to the stricter form the shipped
// catalogs keep: UTF-8, CR LF line ends, one "KEY = TEXT" line per text, no
// blank lines, no stray percent signs, no tabs.
//
// This library uses only the exported interface (alert_table, system_txt,
// lang_mapping); its users link it with either form of the library.
#pragma once

#include "host/fixed_names.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nasalert::catalog_checker {

inline constexpr const char *kAlertFileName = host::file_name_of(host::kAlertCatalog);
inline constexpr const char *kSystemFileName = host::file_name_of(host::kSystemCatalog);
inline constexpr char kReferenceLocale[] = "en_US";

struct Finding {
    std::string file; // the path as given to the checker
    int line = 0;     // from 1; 0 when the finding is about the whole file
    std::string message;

    // "FILE:LINE: MESSAGE", or "FILE: MESSAGE" for the whole file.
    std::string to_string() const;
};

struct CodeDefinition {
    int code;
    int param_count; // the values %1 to %n that its texts may use
};

struct SystemTextDefinition {
    std::string name;
    int param_count;
};

// What the catalogs are checked against.
struct Definitions {
    std::vector<CodeDefinition> codes;
    std::vector<SystemTextDefinition> system_texts;
    std::vector<std::string> locales; // the names a catalog directory may have
};

// The definitions of the library the program is linked with: every row of
// alert_table, every named row of system_txt (each takes one value, the
// repeat count) and the locales of lang_mapping.
Definitions library_definitions();

// Checks the content of an alert catalog file: every line a message
// ("0001 = ...") or a description ("0001D = ...") of a defined code, once
// each; every code with both; placeholders %1 to %n within the code's
// values, and every value used by its message or its description; texts of
// at most 511 bytes. With `reference` (the content of the English file),
// each text must use the same placeholders as the English text of its key.
// `file` names the file in the findings.
std::vector<Finding> check_alert_catalog(const std::string &file, std::string_view content,
                                         const Definitions &definitions,
                                         const std::string_view *reference = nullptr);

// The same for a system catalog file ("SYS_COUNTS = ( %1 counts )"): every
// line names a system text, once; every system text has a line.
std::vector<Finding> check_system_catalog(const std::string &file, std::string_view content,
                                          const Definitions &definitions,
                                          const std::string_view *reference = nullptr);

// Checks the two files of one locale directory, both of which must be
// there. With `reference_dir` (not empty), its files are the English texts
// whose placeholders every text must keep.
std::vector<Finding> check_locale(const std::string &dir, const Definitions &definitions,
                                  const std::string &reference_dir = {});

// Checks `dir`: a locale directory (one that holds either catalog file),
// compared with the en_US directory beside it; or a directory of locale
// directories, which must hold en_US, whose every subdirectory must be
// named after a locale and is compared with en_US.
std::vector<Finding> check_catalog_dir(const std::string &dir, const Definitions &definitions);

// The offset of the first byte that does not belong to a valid UTF-8
// sequence (overlong forms, surrogates and values beyond U+10FFFF
// included), if any.
std::optional<std::size_t> invalid_utf8(std::string_view text);

} // namespace nasalert::catalog_checker
