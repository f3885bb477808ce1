// The catalog checker: the line rules of the catalog loaders, and the
// stricter form that the shipped catalogs keep.
#include "catalog_checker.h"

#include "diag/text.h"

#include "nasalert.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <strings.h>

namespace nasalert::catalog_checker {

namespace {

namespace fs = std::filesystem;

// The loaders read a line in pieces of at most this many bytes, line end
// included.
constexpr std::size_t kLinePiece = 1023;
// Filled texts hold at most this many bytes.
constexpr std::size_t kFillLimit = 511;

// Selects the rule set: alert keys are ASCII letters and digits, up to 15 bytes, and a line
// holding " LCD = " is dropped; system keys may also hold underscores and run to 31 bytes.
enum class Kind { alert, system };

// The texts of a file by key: the line that gives each, and its placeholders.
using Texts = std::map<std::string, std::pair<int, std::set<int>>>;

// One line of a catalog file, cut into its parts.
struct Line {
    int number = 0;
    // A view into the content given to split_lines, so that buffer must outlive every Line cut
    // from it.
    std::string_view body; // without its line end
    bool has_cr = false, has_lf = false;
};

// What a well-formed line gives: its key and its text.
struct Entry {
    int line = 0;
    std::string key;
    std::string text;
};

// Collects the findings of one file in the order the checks run, so they are grouped by check and
// not sorted by line. It keeps only a reference to the file name, so the string passed in must
// outlive it.
class Report {
  public:
    explicit Report(const std::string &file) : file_(file) {}
    void add(int line, std::string message) { findings_.push_back({file_, line, std::move(message)}); }
    // Moves the findings out, so call it last, when every check has run.
    std::vector<Finding> take() { return std::move(findings_); }

  private:
    const std::string &file_;
    std::vector<Finding> findings_;
};

std::vector<Line> split_lines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        Line line;
        line.number = static_cast<int>(lines.size()) + 1;
        line.has_lf = end != std::string_view::npos;
        std::string_view raw = content.substr(start, line.has_lf ? end - start : std::string_view::npos);
        // Only the last carriage return counts as part of the line end; an earlier one stays in
        // the body, where check_bytes reports it as a control character.
        line.has_cr = !raw.empty() && raw.back() == '\r';
        line.body = line.has_cr ? raw.substr(0, raw.size() - 1) : raw;
        lines.push_back(line);
        start = line.has_lf ? end + 1 : content.size();
    }
    return lines;
}

std::string hex_byte(char c) {
    static const char digits[] = "0123456789ABCDEF";
    // Where char is signed, a byte such as 0xEF is negative and would index outside the digits;
    // unsigned, it splits into 14 and 15 and gives "0xEF".
    unsigned char b = static_cast<unsigned char>(c);
    return std::string("0x") + digits[b >> 4] + digits[b & 0xF];
}

// Line ends, length, encoding and control characters.
void check_bytes(const Line &line, Report &report) {
    // The two flags add one byte each, because the limit counts the line end. A body of 1021 bytes
    // with CR LF makes 1023 and passes; one of 1022 is reported.
    std::size_t size = line.body.size() + line.has_cr + line.has_lf;
    if (size > kLinePiece)
        report.add(line.number, "the line is " + std::to_string(size) +
                                    " bytes long; the loader reads at most 1023 bytes at a time, so the rest "
                                    "would be read as a line of its own");
    // Only the last line can lack a line feed, since split_lines cuts at each one.
    if (!line.has_lf)
        report.add(line.number, "the last line has no line end; end it with CR LF");
    else if (!line.has_cr)
        report.add(line.number, "the line ends in a bare line feed; end every line with CR LF");
    // The offset counts from zero, the message from one.
    if (std::optional<std::size_t> at = invalid_utf8(line.body))
        report.add(line.number, "byte " + std::to_string(*at + 1) + " (" + hex_byte(line.body[*at]) +
                                    ") is not valid UTF-8");
    // Stops at the first tab or control character, so a line gets at most one finding from this
    // loop.
    for (char c : line.body) {
        // Must come before the range test below, which would also match a tab and give the less
        // helpful message.
        if (c == '\t') {
            report.add(line.number, "the line holds a tab; write blanks instead");
            break;
        }
        // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
        // signed and would pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            report.add(line.number, "the line holds the control character " + hex_byte(c));
            break;
        }
    }
}

bool is_key_byte(char c, Kind kind) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (kind == Kind::system && c == '_');
}

// Line feed is left out because split_lines has already removed it from every body.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Splits "KEY = TEXT" as the loaders do; reports what makes the loader
// ignore the line or lose its text.
std::optional<Entry> parse_entry(const Line &line, Kind kind, Report &report) {
    std::string_view body = line.body;
    // The mark is reported and then stripped so that the first entry is still parsed. Left in
    // place, its first byte is no key byte, the entry would be dropped, and its key would be
    // reported as missing too.
    if (line.number == 1 && body.substr(0, 3) == "\xEF\xBB\xBF") {
        report.add(line.number, "the file starts with a byte order mark; the loader would not read the first "
                                "key; save the file as UTF-8 without one");
        body.remove_prefix(3);
    }
    // Searches the whole line before any key is read, so the words count even in the middle of a
    // text. The entry is dropped, and its code can then also be reported as having no message or
    // description.
    if (kind == Kind::alert && body.find(" LCD = ") != std::string_view::npos) {
        report.add(line.number, "the line holds \" LCD = \", so the loader skips it whole");
        return std::nullopt;
    }
    // The key runs to the first byte that is not allowed in one. A line that starts with a blank
    // therefore has no key, and "0001-x = y" gives the key "0001" and then fails for want of an
    // equals sign.
    std::size_t key_end = 0;
    while (key_end < body.size() && is_key_byte(body[key_end], kind))
        ++key_end;
    if (key_end == 0) {
        report.add(line.number, body.empty() ? "blank line; the loader ignores it, remove it"
                                             : "the line does not start with a key; the loader ignores it");
        return std::nullopt;
    }
    std::size_t longest = kind == Kind::alert ? 15 : 31;
    if (key_end > longest) {
        report.add(line.number, "the key is longer than " + std::to_string(longest) +
                                    " bytes; the loader ignores the line");
        return std::nullopt;
    }
    Entry entry{line.number, std::string(body.substr(0, key_end)), {}};
    // Blanks around the equals sign are optional: "0001=Text" and "0001 = Text" give the same
    // entry.
    std::size_t at = key_end;
    while (at < body.size() && is_blank(body[at]))
        ++at;
    // The end test comes first so that body[at] is not read past the end when the key is all there
    // is.
    if (at == body.size() || body[at] != '=') {
        report.add(line.number, "no equals sign after the key " + entry.key);
        return std::nullopt;
    }
    ++at;
    while (at < body.size() && is_blank(body[at]))
        ++at;
    // Everything after the leading blanks is kept, including further equals signs and trailing
    // blanks, which count towards the length limit in check_text.
    entry.text = std::string(body.substr(at));
    if (entry.text.empty()) {
        report.add(line.number, "the key " + entry.key + " has no text");
        return std::nullopt;
    }
    return entry;
}

// The placeholders a text uses; reports every percent sign that is none.
std::set<int> placeholders(const Entry &entry, Report &report) {
    std::set<int> used;
    const std::string &text = entry.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        // A null byte stands for a position past the end. It is no digit, so "%1" at the very end
        // is still a placeholder and "50%" is reported.
        char first = i + 1 < text.size() ? text[i + 1] : '\0';
        char second = i + 2 < text.size() ? text[i + 2] : '\0';
        // The ranges differ: a placeholder starts at 1, so "%0" is none, while any digit after it,
        // 0 included, spoils it, as in "%10".
        bool digit1 = first >= '1' && first <= '9', digit2 = second >= '0' && second <= '9';
        // "%1 of %2" gives 1 and 2. "%12" is reported and adds nothing to the set. "%%" is no
        // escape here: each of the two signs is looked at by itself and reported.
        if (digit1 && !digit2) {
            used.insert(first - '0');
            ++i;
        } else if (digit1) {
            report.add(entry.line, std::string("\"%") + first + second +
                                       "\" is no placeholder: %1 to %9 must not be followed by a digit");
        } else {
            report.add(entry.line, "a percent sign that starts no placeholder (only %1 to %9 do); write the "
                                   "word instead");
        }
    }
    return used;
}

std::string values_phrase(int count) {
    return count == 0   ? "takes no values"
           : count == 1 ? "takes one value"
                        : "takes " + std::to_string(count) + " values";
}

// The checks every text shares: placeholders within `param_count`, length.
std::set<int> check_text(const Entry &entry, const std::string &what, int param_count, Report &report) {
    // Numbers beyond param_count are reported but stay in the returned set, so they also take part
    // in the comparison with the English text.
    std::set<int> used = placeholders(entry, report);
    for (int n : used)
        if (n > param_count)
            report.add(entry.line,
                       "uses %" + std::to_string(n) + ", but " + what + " " + values_phrase(param_count));
    // Measures the text as written, placeholders unfilled; 511 bytes pass, 512 are reported.
    if (entry.text.size() > kFillLimit)
        report.add(entry.line, "the text is " + std::to_string(entry.text.size()) +
                                   " bytes long; filled texts hold at most 511 bytes, the rest is cut");
    return used;
}

// The set is ordered, so 3 and 1 read "%1, %3"; an empty set reads "none".
std::string list_of(const std::set<int> &numbers) {
    std::string out;
    for (int n : numbers)
        out += (out.empty() ? "%" : ", %") + std::to_string(n);
    return out.empty() ? "none" : out;
}

// Each key of `entries` must use the placeholders of the English text.
void compare_with_reference(const Texts &entries, const Texts &english, Report &report) {
    // Only the sets are compared, so a translation may reorder or repeat placeholders. Keys that
    // the English file lacks are skipped here, and keys that only the English file has are not
    // looked for.
    for (const auto &[key, found] : entries) {
        auto it = english.find(key);
        if (it == english.end() || it->second.second == found.second)
            continue;
        report.add(found.first, "the key " + key + " uses the placeholders " + list_of(found.second) +
                                    ", the English text uses " + list_of(it->second.second));
    }
}

// The well-formed entries of a file, with every finding about its lines.
std::vector<Entry> read_entries(std::string_view content, Kind kind, Report &report) {
    std::vector<Entry> entries;
    // An empty file yields no lines, so without this the reader would see only the findings about
    // absent keys.
    if (content.empty())
        report.add(0, "the file is empty");
    for (const Line &line : split_lines(content)) {
        // Runs for every line, including those that parse_entry then rejects, so a line can have
        // findings from both.
        check_bytes(line, report);
        if (std::optional<Entry> entry = parse_entry(line, kind, report))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

// The result points into definitions.codes, so it holds only while that vector is unchanged; null
// means the code is unknown.
const CodeDefinition *find_code(const Definitions &definitions, int code) {
    for (const CodeDefinition &d : definitions.codes)
        if (d.code == code)
            return &d;
    return nullptr;
}

// Builds the key as the catalog spells it: 7 becomes "0007". The size test keeps the unsigned
// subtraction from wrapping for numbers of more than four digits.
std::string four_digits(int code) {
    std::string digits = std::to_string(code);
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// True for empty text as well, so callers test the size first.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Alert catalog entries by key; reports keys that name no text.
Texts alert_texts(const std::vector<Entry> &entries, const Definitions &definitions, Report &report) {
    Texts texts;
    for (const Entry &entry : entries) {
        const std::string &key = entry.key;
        // "0007" is the message of code 7 and "0007D" its description; a small "d" is not
        // accepted. The size tests come first so that key[4] exists when it is read.
        bool message = key.size() == 4 && all_digits(key);
        bool description = key.size() == 5 && all_digits(key.substr(0, 4)) && key[4] == 'D';
        if (!message && !description) {
            report.add(entry.line,
                       "the key " + key +
                           " is neither four digits (a message) nor four digits and D (a description)");
            continue;
        }
        // Cannot throw, as the first four characters are known to be digits; leading zeros fall
        // away, giving the number that find_code compares.
        int code = std::stoi(key.substr(0, 4));
        const CodeDefinition *definition = find_code(definitions, code);
        if (definition == nullptr) {
            report.add(entry.line,
                       "no alert has the code " + std::to_string(code) + "; the loader ignores the line");
            continue;
        }
        std::string what = std::string("code ") + std::to_string(code);
        std::set<int> used = check_text(entry, what, definition->param_count, report);
        // For a repeated key emplace inserts nothing and returns the entry already there, so every
        // repeat is reported against the line of the first one.
        auto [it, fresh] = texts.emplace(key, std::make_pair(entry.line, used));
        if (!fresh)
            report.add(entry.line, "the key " + key + " was already given on line " +
                                       std::to_string(it->second.first) +
                                       "; the last one wins, remove one of them");
    }
    return texts;
}

// Every code has both lines, and every value shows in one of them.
void check_alert_coverage(const Texts &texts, const Definitions &definitions, Report &report) {
    for (const CodeDefinition &definition : definitions.codes) {
        std::string key = four_digits(definition.code);
        auto message = texts.find(key), description = texts.find(key + "D");
        if (message == texts.end())
            report.add(0, "code " + std::to_string(definition.code) + " has no message (a line " + key +
                              " = ...)");
        if (description == texts.end())
            report.add(0, "code " + std::to_string(definition.code) + " has no description (a line " + key +
                              "D = ...)");
        // With one of the two lines absent, which is already reported, the search for unshown
        // values would only add follow-up findings.
        if (message == texts.end() || description == texts.end())
            continue;
        // Either text will do: with two values, a message using %1 and a description using %2
        // pass. The finding is placed on the description's line.
        for (int n = 1; n <= definition.param_count; ++n)
            if (message->second.second.count(n) == 0 && description->second.second.count(n) == 0)
                report.add(description->second.first,
                           "code " + std::to_string(definition.code) + " has a value %" + std::to_string(n) +
                               " that neither its message nor its description shows");
    }
}

// Ignores case, so a key may be spelled differently from the definition; null means that no text
// has that name.
const SystemTextDefinition *find_system_text(const Definitions &definitions, const std::string &name) {
    for (const SystemTextDefinition &d : definitions.system_texts)
        if (::strcasecmp(d.name.c_str(), name.c_str()) == 0)
            return &d;
    return nullptr;
}

// System catalog entries by name (as the definitions write it).
Texts system_texts(const std::vector<Entry> &entries, const Definitions &definitions, Report &report) {
    Texts texts;
    for (const Entry &entry : entries) {
        const SystemTextDefinition *definition = find_system_text(definitions, entry.key);
        if (definition == nullptr) {
            report.add(entry.line, "no system text is named " + entry.key + "; the loader ignores the line");
            continue;
        }
        std::set<int> used = check_text(entry, definition->name, definition->param_count, report);
        // Stored under the definition's spelling and not the key's. Two lines that differ only in
        // case thus count as duplicates, and the comparison with the English file finds its match.
        auto [it, fresh] = texts.emplace(definition->name, std::make_pair(entry.line, used));
        if (!fresh)
            report.add(entry.line, definition->name + " was already given on line " +
                                       std::to_string(it->second.first) +
                                       "; the last one wins, remove one of them");
    }
    // The coverage check for system texts is done here, while alert catalogs have
    // check_alert_coverage as a separate step.
    for (const SystemTextDefinition &definition : definitions.system_texts)
        if (texts.count(definition.name) == 0)
            report.add(0, "there is no line for " + definition.name);
    return texts;
}

// The texts of an English file, for comparison; its own findings are not
// reported here.
Texts reference_texts(std::string_view content, Kind kind, const Definitions &definitions) {
    // A named string and not a temporary, because Report keeps a reference to it.
    std::string file;
    Report ignored(file);
    std::vector<Entry> entries = read_entries(content, kind, ignored);
    return kind == Kind::alert ? alert_texts(entries, definitions, ignored)
                               : system_texts(entries, definitions, ignored);
}

std::optional<std::string> read_file(const fs::path &path) {
    // Binary mode keeps the line ends as they are in the file; check_bytes could not tell CR LF
    // from a bare line feed if the stream translated them.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file comes back as an empty string and not as nullopt, so it is reported as empty
    // and not as unreadable.
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void append(std::vector<Finding> &to, std::vector<Finding> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Either file is enough, so a locale directory that lacks one of them is still recognised and the
// gap reported by check_locale. The error code overloads return false on failure instead of
// throwing.
bool is_locale_dir(const fs::path &dir) {
    std::error_code ec;
    return fs::exists(dir / kAlertFileName, ec) || fs::exists(dir / kSystemFileName, ec);
}

} // namespace

std::string Finding::to_string() const {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message;
}

Definitions library_definitions() {
    Definitions definitions;
    for (const AlertDefinition &row : alert_table)
        definitions.codes.push_back({row.code, row.paramCount});
    // This table ends at a row with a null name. Each system text is taken to accept one value, so
    // any placeholder above %1 in it is reported.
    for (const SystemText *row = system_txt; row->name != nullptr; ++row)
        definitions.system_texts.push_back({row->name, 1});
    for (const char *locale : lang_mapping)
        if (locale != nullptr)
            definitions.locales.emplace_back(locale);
    return definitions;
}

// Reads the entries, sorts them by key, checks that each code is covered and last compares with
// the English text. A null reference leaves out the comparison, as is needed when the file is
// itself the English one.
std::vector<Finding> check_alert_catalog(const std::string &file, std::string_view content,
                                         const Definitions &definitions, const std::string_view *reference) {
    Report report(file);
    Texts texts = alert_texts(read_entries(content, Kind::alert, report), definitions, report);
    check_alert_coverage(texts, definitions, report);
    if (reference != nullptr)
        compare_with_reference(texts, reference_texts(*reference, Kind::alert, definitions), report);
    return report.take();
}

std::vector<Finding> check_system_catalog(const std::string &file, std::string_view content,
                                          const Definitions &definitions, const std::string_view *reference) {
    Report report(file);
    Texts texts = system_texts(read_entries(content, Kind::system, report), definitions, report);
    if (reference != nullptr)
        compare_with_reference(texts, reference_texts(*reference, Kind::system, definitions), report);
    return report.take();
}

// Checks both catalog files of one locale; a file that cannot be read gets one finding and the
// other is still checked. An empty reference_dir means no comparison.
std::vector<Finding> check_locale(const std::string &dir, const Definitions &definitions,
                                  const std::string &reference_dir) {
    std::vector<Finding> findings;
    for (const char *name : {kAlertFileName, kSystemFileName}) {
        std::string path = (fs::path(dir) / name).string();
        std::optional<std::string> content = read_file(path);
        if (!content) {
            findings.push_back({path, 0, "the file is missing or cannot be read"});
            continue;
        }
        std::optional<std::string> english;
        if (!reference_dir.empty())
            english = read_file(fs::path(reference_dir) / name);
        // The pointer passed on refers to this view, and the view to the string above, so both
        // must live until the check returns. If the English file cannot be read, the pointer stays
        // null and the comparison is skipped without a finding.
        std::string_view english_view = english ? std::string_view(*english) : std::string_view();
        const std::string_view *reference = english ? &english_view : nullptr;
        // The string_view makes this compare characters and not addresses.
        append(findings, name == std::string_view(kAlertFileName)
                             ? check_alert_catalog(path, *content, definitions, reference)
                             : check_system_catalog(path, *content, definitions, reference));
    }
    return findings;
}

// Accepts either one locale directory or the directory that holds them all, told apart by whether
// a catalog file lies directly inside. In the first case the directory's name is not checked
// against the known locales.
std::vector<Finding> check_catalog_dir(const std::string &dir, const Definitions &definitions) {
    std::error_code ec;
    fs::path root(dir);
    if (!fs::is_directory(root, ec))
        return {{dir, 0, "is not a directory"}};
    if (is_locale_dir(root)) {
        // A path such as "." has neither a usable name nor a parent; resolved, it gives the real
        // locale name and the directory where the English one should lie beside it.
        fs::path canonical = fs::weakly_canonical(root, ec);
        fs::path english = canonical.parent_path() / kReferenceLocale;
        // The English catalog is not compared with itself.
        bool compare = canonical.filename() != kReferenceLocale && fs::is_directory(english, ec);
        return check_locale(dir, definitions, compare ? english.string() : std::string());
    }
    std::vector<fs::path> locales;
    for (const fs::directory_entry &entry : fs::directory_iterator(root, ec))
        if (entry.is_directory(ec))
            locales.push_back(entry.path());
    // Directory iteration has no set order; sorting makes the findings come out the same on each
    // run.
    std::sort(locales.begin(), locales.end());
    std::vector<Finding> findings;
    fs::path english = root / kReferenceLocale;
    if (!fs::is_directory(english, ec))
        findings.push_back(
            {english.string(), 0, "the English catalog, the reference of every other, is missing"});
    for (const fs::path &locale : locales) {
        std::string name = locale.filename().string();
        const std::vector<std::string> &known = definitions.locales;
        // A directory with an unknown name gets this one finding and its files are not read. The
        // reverse is not checked: a known locale without a directory goes unreported, apart from
        // the English one.
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            findings.push_back({locale.string(), 0, "is not the name of a locale the library loads"});
            continue;
        }
        bool compare = name != kReferenceLocale && fs::is_directory(english, ec);
        append(findings,
               check_locale(locale.string(), definitions, compare ? english.string() : std::string()));
    }
    return findings;
}

// Returns the offset of the first sequence that does not decode, or nullopt if all of it does, as
// for empty text. A length of 0 from decode_utf8 is taken as failure, which also ensures that the
// loop moves on with each step.
std::optional<std::size_t> invalid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = decode_utf8(text.substr(i)).length;
        if (length == 0)
            return i;
        i += length;
    }
    return std::nullopt;
}

} // namespace nasalert::catalog_checker
