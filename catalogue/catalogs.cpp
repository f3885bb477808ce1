// Message catalogs: the languages, the system texts, and the loaders that
// copy a language's texts into the process-wide tables.
#include "catalogue/catalogs.h"

#include "catalogue/catalog_lines.h"
#include "catalogue/load_time.h"
#include "diag/configuration.h"
#include "diag/debug_channel.h"
#include "host/host.h"
#include "host/library_lock.h"
#include "nasalert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Locale names, which are also the names of the catalog directories. Index
// 0, English, is the fallback.
const char *lang_mapping[NASALERT_LANGUAGE_COUNT] = {
    "en_US", "fr_FR", "it_IT", "de_DE", "es_ES", "zh_CN", "zh_TW", "ko_KR", "ja_JP",
    "ru_RU", "pt_BR", "cs_CZ", "nl_NL", "hu_HU", "nb_NO", "pl_PL", "sv_SE", "tr_TR",
};

// Named system texts, ended by the row without a name. Zero-initialised
// storage, like alert_table: the built-in text is written in while the
// library is loaded (fill_system_texts below), through the table's dynamic
// symbol, so that a program holding a copy of the table gets it.
SystemText system_txt[2];

namespace {

constexpr char kCountsName[] = "SYS_COUNTS";
constexpr char kCountsText[] = "( %1 counts )";

__attribute__((constructor(NASALERT_TABLE_FILL_PRIORITY))) void fill_system_texts() {
    system_txt[0].name = kCountsName;
    std::memcpy(system_txt[0].text, kCountsText, sizeof kCountsText);
}

} // namespace

namespace nasalert {

namespace {

enum class Catalog { alert, system };

bool known_language(int language) {
    return language >= 0 && language < NASALERT_LANGUAGE_COUNT;
}

// The language to load: -1 is the one configured, read at every load; an
// index outside the table falls back to English with a message.
int choose_language(int language, Catalog catalog) {
    if (language == -1)
        language = config_int(kLanguageKey);
    if (known_language(language))
        return language;
    if (catalog == Catalog::system)
        format_message("Unknown languag code:%d   Use %s as default\n", language, lang_mapping[0]);
    else
        format_message("Unknown languag code:%d   Use ENGLISH as default\n", language);
    return 0;
}

// Opens the catalog file and hands every line, in pieces of at most 1023
// bytes, to `apply`. Returns the language loaded, or -1 when the file could
// not be read.
int load(int language, Catalog catalog) {
    int index = choose_language(language, catalog);
    const char *locale = lang_mapping[index] != nullptr ? lang_mapping[index] : "en_US";
    char path[256];
    std::snprintf(path, sizeof path, catalog == Catalog::alert ? host::kAlertCatalog : host::kSystemCatalog,
                  locale);
    host::Fd fd = host::open_read(path);
    std::FILE *file = fd.valid() ? ::fdopen(fd.get(), "r") : nullptr;
    if (file == nullptr) {
        format_message("Can not read %s \n", path);
        return -1;
    }
    fd.release();
    char line[kCatalogLineSize];
    int row_hint = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (catalog == Catalog::alert)
            apply_alert_line(line, row_hint);
        else
            apply_system_line(line);
    }
    std::fclose(file);
    return index;
}

} // namespace

int load_alert_texts(int language) {
    const host::LibraryLock library_lock;
    try {
        return load(language, Catalog::alert);
    } catch (...) {
        return -1; // no memory for a path: the texts stay as they were
    }
}

} // namespace nasalert

extern "C" void readAlertInfoFromFile(int language) {
    nasalert::load_alert_texts(language);
}

extern "C" void readSystemMsgFromFile(int language) {
    const nasalert::host::LibraryLock library_lock;
    try {
        nasalert::load(language, nasalert::Catalog::system);
    } catch (...) {
        // No memory for a path: the texts stay as they were.
    }
}

extern "C" char *getSystemInfoText(const char *name) {
    if (name == nullptr)
        return nullptr;
    for (SystemText *row = system_txt; row->name != nullptr; ++row)
        if (::strcasecmp(row->name, name) == 0)
            return row->text;
    return nullptr;
}
