// Command-line words: options, positional words, numbers, codes, languages.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace nasalert::cli {

void usage_error(const std::string &message) {
    // Throwing ends the command from any depth, so callers need no return after the call; the
    // status travels in the Error.
    throw Error(kUsage, message);
}
void failure(const std::string &message) {
    throw Error(kFailure, message);
}

namespace {

// The pointer leads into the caller's braced list, which lives only until the Arguments object is
// built; the constructor therefore copies names and values and keeps no rule.
const OptionRule *find_rule(std::initializer_list<OptionRule> rules, std::string_view name) {
    for (const OptionRule &rule : rules)
        if (name == rule.name)
            return &rule;
    return nullptr;
}

} // namespace

Arguments::Arguments(const std::vector<std::string> &words, std::initializer_list<OptionRule> rules) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // The "--" itself is dropped, and what follows is positional even when it starts with a
        // dash.
        if (word == "--") {
            positional_.insert(positional_.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            return;
        }
        // Stored under the long name, so that has("help") answers for both spellings.
        if (word == "-h") {
            options_.emplace_back("help", "");
            continue;
        }
        // An empty word and a lone "-" count as positional. A negative number does not: "-5" is
        // refused as an option unless it comes after "--".
        if (word.size() < 2 || word[0] != '-') {
            positional_.push_back(word);
            continue;
        }
        if (word[1] != '-')
            usage_error("unknown option '" + word + "'");
        std::string::size_type equals = word.find('=');
        // For "--lang=en_US" the equals sign is at 6, so the name is the 4 characters from 2,
        // "lang", and the value starts at 7. Only the first equals sign splits, so a value may
        // hold more of them.
        std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionRule *rule = find_rule(rules, name);
        // "help" is accepted without a rule, which is why the rule may still be null in the tests
        // below.
        if (rule == nullptr && name != "help")
            usage_error("unknown option '--" + name + "'");
        if (has(name) && !(rule != nullptr && rule->repeatable))
            usage_error("option --" + name + " given twice");
        bool takes_value = rule != nullptr && rule->takes_value;
        if (!takes_value && equals != std::string::npos)
            usage_error("option --" + name + " takes no value");
        std::string value;
        // "--name=" gives an empty value, not an error. Without an equals sign the next word is
        // taken whatever it looks like, so "--lang --json" makes "--json" the language; the
        // increment keeps that word from being read again as an option.
        if (takes_value && equals != std::string::npos)
            value = word.substr(equals + 1);
        else if (takes_value && i + 1 < words.size())
            value = words[++i];
        else if (takes_value)
            usage_error("option --" + name + " needs a value");
        options_.emplace_back(name, value);
    }
}

bool Arguments::has(std::string_view name) const {
    return std::any_of(options_.begin(), options_.end(), [&](const auto &o) { return o.first == name; });
}

std::optional<std::string> Arguments::value(std::string_view name) const {
    // The first match is enough for an option that may be given once; a repeatable one needs
    // values() to see the rest.
    for (const auto &option : options_)
        if (option.first == name)
            return option.second;
    return std::nullopt;
}

std::vector<std::string> Arguments::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto &option : options_)
        if (option.first == name)
            found.push_back(option.second);
    return found;
}

long parse_number(const std::string &text, const std::string &what, long low, long high) {
    // The check is stricter than strtol, which would also take leading blanks, a plus sign or
    // trailing text. A lone "-" leaves no characters to test and so passes here; the next
    // condition catches it.
    bool digits = !text.empty() && std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || text == "-")
        usage_error(what + " '" + text + "' is not a number");
    // strtol sets errno only on overflow and never clears it, so an old ERANGE would otherwise
    // refuse a good number.
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < low || value > high)
        usage_error(what + " '" + text + "' is out of range (" + std::to_string(low) + " to " +
                    std::to_string(high) + ")");
    return value;
}

int parse_defined_code(const std::string &text) {
    // The upper bound of INT32_MAX makes the narrowing to int lossless.
    int code = static_cast<int>(parse_number(text, "alert code", 0, INT32_MAX));
    if (findThelertCodeInTable(code) < 0)
        usage_error("alert code " + std::to_string(code) + " has no definition (see 'nasalert codes')");
    return code;
}

void check_parameter_length(const std::string &parameters) {
    // One byte of the stored size is kept for the terminating NUL, so 1023 bytes pass and 1024 are
    // refused.
    constexpr std::size_t limit = NASALERT_PARAMETER_SIZE - 1;
    if (parameters.size() > limit)
        usage_error("the parameter string is " + std::to_string(parameters.size()) + " bytes long; at most " +
                    std::to_string(limit) + " are allowed");
}

int parse_language(const std::string &locale) {
    // The list of names grows as the search goes on, so it is complete exactly when nothing
    // matched and the error needs it. The match is exact, including case. The final call does not
    // return, so no index is needed after it.
    std::string known;
    for (int i = 0; i < NASALERT_LANGUAGE_COUNT; ++i) {
        if (lang_mapping[i] != nullptr && locale == lang_mapping[i])
            return i;
        known += std::string(i == 0 ? "" : " ") + (lang_mapping[i] != nullptr ? lang_mapping[i] : "");
    }
    usage_error("unknown language '" + locale + "' (one of: " + known + ")");
}

void reject_positional(const Arguments &args) {
    if (!args.positional().empty())
        usage_error("unexpected argument '" + args.positional()[0] + "'");
}

ShowOptions parse_show_options(const Arguments &args) {
    reject_positional(args);
    ShowOptions options;
    options.json = args.has("json");
    options.locale = args.value("lang");
    // Without --lang the language stays unset, which load_alert_texts takes as the configured one.
    // An unknown locale ends the command here, before any text is loaded.
    if (options.locale)
        options.language = parse_language(*options.locale);
    return options;
}

} // namespace nasalert::cli
