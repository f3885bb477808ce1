// nasalert remove --id N | --position N | --code C [--parameter P] |
//                 --band warning|info | --all
// Every target is checked against the current alerts first, so that a
// request that matches nothing leaves the alert file as it is. What was
// removed is counted from the alert file afterwards: the library tells of a
// removal it could not make (without the alert lock, say) only on its
// debug channel, so the tool fails when nothing went.
#include "cli.h"

#include "catalogue/code_rules.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <strings.h>
#include <tuple>

namespace nasalert::cli {

namespace {

// The options that each name a target, of which exactly one must be given. A name added here also
// needs its declaration and its branch in command_remove.
const char *const kTargets[] = {"id", "position", "code", "band", "all"};

using RecordKey = std::tuple<int, int, int, int, std::string>;

// Counts identical records instead of collecting a set, so that losing one of two duplicates still
// shows. The repeat count is not part of the key.
std::map<RecordKey, int> count_records(const std::vector<AlertXMLNode> &records) {
    std::map<RecordKey, int> counts;
    for (const AlertXMLNode &r : records)
        ++counts[{r.customer, r.alertCode, r.alertID, r.alertTime, r.parameter}];
    return counts;
}

// How many of the records stored before the removal are gone from the
// alert file now; fails the command when none is.
int removed_since(const std::vector<AlertXMLNode> &before) {
    std::map<RecordKey, int> now = count_records(stored_alerts());
    int removed = 0;
    // With three equal records before and one now, two were removed. If more are stored now than
    // before, the difference is held at 0, so that additions do not cancel removals of other keys.
    for (const auto &[key, count] : count_records(before)) {
        auto left = now.find(key);
        removed += left == now.end() ? count : std::max(0, count - left->second);
    }
    if (removed == 0)
        failure("nothing was removed (the library's debug channel says why)");
    return removed;
}

// Returns the single target given. The check follows the order of kTargets, so --all --id 5 is
// reported as "got --id and --all" whatever the order typed.
std::string chosen_target(const Arguments &args) {
    std::string chosen;
    for (const char *target : kTargets) {
        if (!args.has(target))
            continue;
        if (!chosen.empty())
            usage_error("choose one of --id, --position, --code, --band and --all (got --" + chosen +
                        " and --" + target + ")");
        chosen = target;
    }
    if (chosen.empty())
        usage_error("missing target: one of --id, --position, --code, --band and --all");
    // Checked once the target is known; --parameter only narrows --code and is no target itself.
    if (args.has("parameter") && chosen != "code")
        usage_error("--parameter goes with --code only");
    return chosen;
}

int remove_by_id(const std::string &text) {
    int id = static_cast<int>(parse_number(text, "alert id", INT32_MIN, INT32_MAX));
    bool found = false;
    // Taken before the removal, as removed_since compares this copy with what the file holds
    // afterwards.
    std::vector<AlertXMLNode> before = stored_alerts();
    for (const AlertXMLNode &record : before)
        found = found || record.alertID == id;
    if (!found)
        failure("no current alert has id " + std::to_string(id));
    {
        // The block ends the diversion of standard output right after the library call; otherwise
        // the message printed below would go to standard error as well.
        LibraryOutput to_stderr;
        removeQORAlert(0, id);
    }
    removed_since(before);
    std::printf("removed the alert with id %d\n", id);
    return kSuccess;
}

// Positions are the sequence numbers that the list command prints, starting at 1. The code is
// looked up beforehand because the alert can no longer be asked for it once removed.
int remove_by_position(const std::string &text) {
    int position = static_cast<int>(parse_number(text, "position", 1, INT32_MAX));
    InfoList list = present_alerts(std::nullopt);
    // An empty list fails here too, since the smallest position accepted is 1.
    if (position > list->count)
        failure("no alert at position " + std::to_string(position) + " (there " +
                (list->count == 1 ? "is 1 alert" : "are " + std::to_string(list->count) + " alerts") + ")");
    int code = 0;
    for (const AlertInfoNode *node = list->head; node != nullptr; node = node->next)
        code = node->alertSeqNum == position ? node->alertCode : code;
    list.reset();
    std::vector<AlertXMLNode> before = stored_alerts();
    {
        LibraryOutput to_stderr;
        removeSingleAlertInfo(0, position);
    }
    removed_since(before);
    std::printf("removed the alert at position %d (code %d)\n", position, code);
    return kSuccess;
}

// Without a parameter every alert of the code matches. An empty parameter is still a parameter and
// matches only alerts whose own is empty; letter case is ignored.
bool matches(const AlertInfoNode &node, int code, const std::optional<std::string> &parameter) {
    return node.alertCode == code && (!parameter || ::strcasecmp(node.parameter, parameter->c_str()) == 0);
}

int remove_by_code(const std::string &text, const std::optional<std::string> &parameter) {
    int code = parse_defined_code(text);
    if (parameter)
        check_parameter_length(*parameter);
    // The count first serves only to refuse a request that matches nothing; after the removal it
    // is replaced by the number of records really gone, which is the one reported.
    int count = 0;
    std::vector<AlertXMLNode> before = stored_alerts();
    InfoList list = present_alerts(std::nullopt);
    for (const AlertInfoNode *node = list->head; node != nullptr; node = node->next)
        count += matches(*node, code, parameter) ? 1 : 0;
    list.reset();
    if (count == 0)
        failure("no current alert has code " + std::to_string(code) +
                (parameter ? " and parameter string '" + *parameter + "'" : std::string()));
    {
        LibraryOutput to_stderr;
        // The third argument tells the library whether to compare parameters, so a given but empty
        // string stays distinct from none.
        removeAlertsByAlertCode(0, code, parameter ? 1 : 0, parameter ? parameter->c_str() : nullptr);
    }
    count = removed_since(before);
    std::printf("removed %d alert%s of code %d\n", count, count == 1 ? "" : "s", code);
    return kSuccess;
}

// The bands as removeWarningOrInfoAlert selects them: its selector, and the
// band its codes fall in there.
struct Band {
    const char *name;
    int selector;
    int band;
};
constexpr Band kBands[] = {{"warning", 1001, kWarningBand}, {"info", 2001, kInfoBand}};

// Selects by removal_band, not by the severity_band that band_name shows. The selector goes to the
// library, and the band serves to find a matching record beforehand.
int remove_by_band(const std::string &name) {
    const Band *band = nullptr;
    for (const Band &candidate : kBands)
        band = name == candidate.name ? &candidate : band;
    if (band == nullptr)
        usage_error("unknown band '" + name + "' (warning or info)");
    int code = -1;
    std::vector<AlertXMLNode> before = stored_alerts();
    // The negative code means that nothing was found yet, so the first match in file order is
    // kept. The message below names that record's code and so relies on the library choosing the
    // same one.
    for (const AlertXMLNode &record : before)
        if (code < 0 && removal_band(record.alertCode) == band->band)
            code = record.alertCode;
    if (code < 0)
        failure(std::string("no current alert in the ") + band->name + " band");
    {
        LibraryOutput to_stderr;
        removeWarningOrInfoAlert(band->selector);
    }
    removed_since(before);
    std::printf("removed the latest %s alert (code %d)\n", band->name, code);
    return kSuccess;
}

// Having nothing to remove is a success here, unlike for the other targets. The library is then
// not called, and removed_since is skipped because it would fail on a count of 0.
int remove_all() {
    std::vector<AlertXMLNode> before = stored_alerts();
    int count = 0;
    if (!before.empty()) {
        {
            LibraryOutput to_stderr;
            removeAllAlertInfo();
        }
        count = removed_since(before);
    }
    std::printf("removed %d alert%s\n", count, count == 1 ? "" : "s");
    return kSuccess;
}

} // namespace

int command_remove(const std::vector<std::string> &words) {
    Arguments args(words, {{"id", true},
                           {"position", true},
                           {"code", true},
                           {"parameter", true},
                           {"band", true},
                           {"all", false}});
    if (print_help_if_asked("remove", args))
        return kSuccess;
    reject_positional(args);
    // chosen_target guarantees that the option it names was given, which is what allows the values
    // below to be dereferenced.
    std::string target = chosen_target(args);
    if (target == "id")
        return remove_by_id(*args.value("id"));
    if (target == "position")
        return remove_by_position(*args.value("position"));
    if (target == "code")
        return remove_by_code(*args.value("code"), args.value("parameter"));
    if (target == "band")
        return remove_by_band(*args.value("band"));
    // Reached only for "all". A target without a branch above would fall through to here and
    // remove every alert.
    return remove_all();
}

} // namespace nasalert::cli
