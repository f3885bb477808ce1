// nasalert list [--json] [--lang LOCALE]
#include "cli.h"

#include <cstdio>

namespace nasalert::cli {

namespace {

// Three lines per alert whatever its texts hold: they are printed escaped.
void print_text(const AlertInfoList &list) {
    // An empty list gets a line of its own, so that no output at all is never the answer to a
    // successful listing.
    if (list.count == 0) {
        std::printf("no current alerts\n");
        return;
    }
    for (const AlertInfoNode *node = list.head; node != nullptr; node = node->next) {
        // The width of 8 fits "critical", the longest severity name, so the codes line up. The
        // strings from printable() are temporaries that last until printf returns, which makes
        // passing their c_str() valid here.
        std::printf("%d  %-8s  code %-4d  id %d  %s", node->alertSeqNum, severity_name(node->priority),
                    node->alertCode, node->alertID, printable(array_text(node->alertTimeText)).c_str());
        if (node->counts > 1)
            std::printf("  (%u times)", node->counts);
        std::printf("\n    %s\n    %s\n", printable(array_text(node->alertMSG)).c_str(),
                    printable(array_text(node->alertDesc)).c_str());
    }
}

// The language is null when no locale was given, not an empty string.
void print_json(const AlertInfoList &list, const std::optional<std::string> &locale) {
    std::printf("{\n  \"schema\": 1,\n  \"language\": %s,\n  \"alerts\": [",
                locale ? json_string(*locale).c_str() : "null");
    // The comma goes before each alert except the head, so none trails the last one. An empty list
    // closes on the same line, as "alerts": [].
    for (const AlertInfoNode *node = list.head; node != nullptr; node = node->next)
        std::printf("%s\n%s", node == list.head ? "" : ",",
                    ("    {" + alert_json_fields(*node, ",\n     ") + "}").c_str());
    std::printf("%s]\n}\n", list.head != nullptr ? "\n  " : "");
}

} // namespace

// Gives the fields without braces, so a caller can put them in an object of its own. The wrap
// stands where a separator belongs and must therefore contain the comma, as ",\n     " does in
// print_json.
std::string alert_json_fields(const AlertInfoNode &node, std::string_view wrap) {
    std::string out = "\"position\": " + std::to_string(node.alertSeqNum);
    out += ", \"id\": " + std::to_string(node.alertID);
    out += ", \"customer\": " + std::to_string(node.customer);
    out += ", \"code\": " + std::to_string(node.alertCode);
    // Severity comes from the priority stored in the node, band from the alert code, so the two
    // can differ for one alert.
    out += ", \"severity\": " + json_string(severity_name(node.priority));
    out += ", \"band\": " + json_string(band_name(node.alertCode));
    out.append(wrap).append("\"message\": ").append(json_string(array_text(node.alertMSG)));
    out.append(wrap).append("\"description\": ").append(json_string(array_text(node.alertDesc)));
    out.append(wrap).append("\"parameter\": ").append(json_string(array_text(node.parameter)));
    out += ", \"time\": " + std::to_string(node.alertTime);
    out += ", \"timeText\": " + json_string(array_text(node.alertTimeText));
    out += ", \"count\": " + std::to_string(node.counts);
    return out;
}

int command_list(const std::vector<std::string> &words) {
    Arguments args(words, {{"json", false}, {"lang", true}});
    if (print_help_if_asked("list", args))
        return kSuccess;
    ShowOptions options = parse_show_options(args);
    InfoList list = present_alerts(options.language);
    if (options.json)
        print_json(*list, options.locale);
    else
        print_text(*list);
    return kSuccess;
}

} // namespace nasalert::cli
