// Snapshots of the current alerts and the changes between two of them.
#include "fleet.h"

#include "host/fixed_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nasalert::cli {

std::string alert_file_path() {
    std::string path = host::kAlertFile;
#ifdef NASALERT_ROOT_OVERRIDE
    const char *root = std::getenv("NASALERT_ROOT");
    if (root != nullptr && root[0] != '\0')
        path = root + path;
#endif
    return path;
}

namespace {

// True unless the file is there and cannot be opened for reading.
bool openable(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == ENOENT;
}

} // namespace

Snapshot take_snapshot() {
    Snapshot snapshot;
    snapshot.read_at = std::time(nullptr);
    if (!openable(alert_file_path())) {
        snapshot.readable = false;
        return snapshot;
    }
    try {
        InfoList list = present_alerts(std::nullopt);
        for (const AlertInfoNode *node = list->head; node != nullptr; node = node->next) {
            snapshot.alerts.push_back(*node);
            snapshot.alerts.back().next = nullptr;
        }
    } catch (const Error &) {
        snapshot.readable = false;
    }
    return snapshot;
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

// A repeat of an alert whose parameters tell it apart.
bool same_parameters(const AlertInfoNode &before, const AlertInfoNode &after) {
    return before.alertCode == after.alertCode && array_text(before.parameter) == array_text(after.parameter);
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
