// Snapshots of the current alerts and the changes between two of them.
#include "fleet.h"

#include "host/fixed_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace nasalert::cli {

std::string alert_file_path() {
    std::string path = host::kAlertFile;
#ifdef NASALERT_ROOT_OVERRIDE
    // As the library reads it: not in a program run with raised privileges.
    const char *root = secure_getenv("NASALERT_ROOT");
    if (root != nullptr && root[0] != '\0') {
        std::string prefix = root;
        while (!prefix.empty() && prefix.back() == '/')
            prefix.pop_back();
        path = prefix + path;
    }
#endif
    return path;
}

namespace {

struct StoredListDeleter {
    void operator()(AlertXMLList *list) const { freeAlertXMLList(list); }
};

bool missing(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Presents the stored records as getAlertInfo does: the configured
// language's texts, records of undefined codes left out, numbered from 1.
void present_into(const AlertXMLList &stored, std::vector<AlertInfoNode> &alerts) {
    readSystemMsgFromFile(-1);
    readAlertInfoFromFile(-1);
    for (const AlertXMLNode *node = stored.head; node != nullptr; node = node->next) {
        AlertInfoNode *presented = findMappingAlertInfo(node);
        if (presented == nullptr)
            continue;
        alerts.push_back(*presented);
        std::free(presented);
        alerts.back().next = nullptr;
        alerts.back().alertSeqNum = static_cast<int>(alerts.size());
    }
}

bool takes_parameters(int code) {
    int row = findThelertCodeInTable(code);
    return row >= 0 && alert_table[row].paramCount > 0;
}

} // namespace

// The file is read and parsed once, so that what is presented is what was
// judged whole; the library's own messages about it are left out, since
// the callers report an unknown reading themselves.
Snapshot take_snapshot() {
    Snapshot snapshot;
    snapshot.read_at = std::time(nullptr);
    LibraryOutput quiet(LibraryOutput::To::nowhere);
    std::unique_ptr<AlertXMLList, StoredListDeleter> stored(initAlertXMLList());
    if (!stored)
        failure("out of memory");
    if (readAlertXml(host::kAlertFile, stored.get()) != 0) {
        snapshot.readable = missing(alert_file_path());
        return snapshot;
    }
    present_into(*stored, snapshot.alerts);
    return snapshot;
}

Labels alert_labels(const AlertInfoNode &alert) {
    Labels labels = {{"code", std::to_string(alert.alertCode)}, {"severity", severity_name(alert.priority)}};
    std::string_view parameter = array_text(alert.parameter);
    if (!parameter.empty() && takes_parameters(alert.alertCode))
        labels.emplace_back("parameter", std::string(parameter));
    std::sort(labels.begin(), labels.end());
    return labels;
}

bool continues(const AlertInfoNode &before, const AlertInfoNode &after) {
    return before.alertCode == after.alertCode &&
           (before.alertID == after.alertID ? before.counts == after.counts : after.counts > before.counts);
}

const char *change_name(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::current:
        return "current";
    case ChangeKind::added:
        return "new";
    case ChangeKind::repeated:
        return "repeat";
    case ChangeKind::removed:
        return "removed";
    }
    return "unknown";
}

namespace {

using Match = bool (*)(const AlertInfoNode &before, const AlertInfoNode &after);

// The same occurrence, unchanged: a repeat gives the alert a new id.
bool same_occurrence(const AlertInfoNode &before, const AlertInfoNode &after) {
    return before.alertID == after.alertID && before.alertCode == after.alertCode &&
           before.counts == after.counts;
}

// A repeat of an alert whose parameters tell it apart. A new id whose
// count did not grow is a fresh raise: the alert before it was removed.
bool same_parameters(const AlertInfoNode &before, const AlertInfoNode &after) {
    return continues(before, after) && array_text(before.parameter) == array_text(after.parameter);
}

// A repeat merged into an alert of its code whatever its parameters.
bool counted_on(const AlertInfoNode &before, const AlertInfoNode &after) {
    return before.alertCode == after.alertCode && after.counts > before.counts;
}

struct Pairing {
    std::vector<int> partner_of_after; // index into before, or -1
    std::vector<bool> before_taken;
};

void pair_by(Match match, const std::vector<AlertInfoNode> &before, const std::vector<AlertInfoNode> &after,
             Pairing &pairing) {
    for (std::size_t a = 0; a < after.size(); ++a) {
        if (pairing.partner_of_after[a] >= 0)
            continue;
        for (std::size_t b = 0; b < before.size(); ++b) {
            if (pairing.before_taken[b] || !match(before[b], after[a]))
                continue;
            pairing.partner_of_after[a] = static_cast<int>(b);
            pairing.before_taken[b] = true;
            break;
        }
    }
}

} // namespace

std::vector<Change> compare(const std::vector<AlertInfoNode> &before,
                            const std::vector<AlertInfoNode> &after) {
    Pairing pairing{std::vector<int>(after.size(), -1), std::vector<bool>(before.size(), false)};
    for (Match match : {same_occurrence, same_parameters, counted_on})
        pair_by(match, before, after, pairing);
    std::vector<Change> changes;
    for (std::size_t b = 0; b < before.size(); ++b)
        if (!pairing.before_taken[b])
            changes.push_back({ChangeKind::removed, before[b]});
    std::size_t raised = changes.size();
    for (std::size_t a = 0; a < after.size(); ++a) {
        int partner = pairing.partner_of_after[a];
        if (partner < 0)
            changes.push_back({ChangeKind::added, after[a]});
        else if (!same_occurrence(before[static_cast<std::size_t>(partner)], after[a]))
            changes.push_back({ChangeKind::repeated, after[a]});
    }
    // Ids are given in sequence: raises seen together come in the order made.
    std::stable_sort(changes.begin() + static_cast<long>(raised), changes.end(),
                     [](const Change &x, const Change &y) { return x.alert.alertID < y.alert.alertID; });
    return changes;
}

} // namespace nasalert::cli
