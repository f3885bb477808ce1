// nasalert codes [--json] [--lang LOCALE]
#include "cli.h"

#include "catalogue/code_rules.h"

#include <cstdio>

namespace nasalert::cli {

namespace {

// Prints what alert_table holds at the moment, so the texts must have been loaded in the wanted
// language first. The message passes through printable() so that each code stays on one line.
void print_text() {
    for (const AlertDefinition &definition : alert_table)
        std::printf("%4d  %-8s  %s\n", definition.code, severity_name(definition.priority),
                    printable(array_text(definition.message)).c_str());
}

std::string definition_json(const AlertDefinition &definition) {
    std::string out = "    {\"code\": " + std::to_string(definition.code);
    out += ", \"severity\": " + json_string(severity_name(definition.priority));
    out += ", \"band\": " + json_string(band_name(definition.code));
    out += ", \"parameters\": " + std::to_string(definition.paramCount);
    out += std::string(", \"repeatCount\": ") + (shows_repeat_count(definition.flags) ? "true" : "false");
    out += ", \"logTag\": " + json_string(array_text(definition.logTag));
    out += ",\n     \"message\": " + json_string(array_text(definition.message));
    out += ",\n     \"description\": " + json_string(array_text(definition.description)) + "}";
    return out;
}

// The language is null when no --lang was given, even though the texts are then in the configured
// one.
void print_json(const std::optional<std::string> &locale) {
    std::printf("{\n  \"schema\": 1,\n  \"language\": %s,\n  \"codes\": [",
                locale ? json_string(*locale).c_str() : "null");
    // The comma goes before each entry but the first, which is known by its address being the
    // start of the table. The loop variable must stay a reference: a copy would have another
    // address.
    for (const AlertDefinition &definition : alert_table)
        std::printf("%s\n%s", &definition == alert_table ? "" : ",", definition_json(definition).c_str());
    std::printf("\n  ]\n}\n");
}

} // namespace

int command_codes(const std::vector<std::string> &words) {
    Arguments args(words, {{"json", false}, {"lang", true}});
    if (print_help_if_asked("codes", args))
        return kSuccess;
    ShowOptions options = parse_show_options(args);
    // Loading rewrites the shared alert_table that both printers read, so it has to come before
    // either of them. The options are parsed earlier still, so a wrong command line leaves the
    // table untouched.
    load_alert_texts(options.language);
    if (options.json)
        print_json(options.locale);
    else
        print_text();
    return kSuccess;
}

} // namespace nasalert::cli
