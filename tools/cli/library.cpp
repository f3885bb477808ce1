// The library as the tool uses it: its standard output kept apart, the
// presented alerts in a chosen language, the stored records.
#include "cli.h"

#include "catalogue/code_rules.h"
#include "host/fixed_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nasalert::cli {

namespace {

// Puts `target` in place of `fd`; the descriptor that was there, or -1.
int divert(int fd, int target) {
    int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0)
        ::dup2(target, fd);
    return saved;
}

void restore(int fd, int saved) {
    if (saved < 0)
        return;
    ::dup2(saved, fd);
    ::close(saved);
}

} // namespace

// Quiet, the parser's own complaints on standard error go too.
LibraryOutput::LibraryOutput(To to) {
    std::fflush(stdout);
    if (to == To::standard_error) {
        saved_out_ = divert(STDOUT_FILENO, STDERR_FILENO);
        return;
    }
    std::fflush(stderr);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_out_ = divert(STDOUT_FILENO, null >= 0 ? null : STDERR_FILENO);
    if (null >= 0) {
        saved_err_ = divert(STDERR_FILENO, null);
        ::close(null);
    }
}

LibraryOutput::~LibraryOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    restore(STDOUT_FILENO, saved_out_);
    restore(STDERR_FILENO, saved_err_);
}

namespace {

// The stored record a presented one was made from: what the alert file
// keeps of it.
AlertXMLNode stored_form(const AlertInfoNode &info) {
    AlertXMLNode stored{};
    stored.customer = info.customer;
    stored.alertCode = info.alertCode;
    stored.alertID = info.alertID;
    stored.alertTime = info.alertTime;
    stored.counts = info.counts;
    std::string_view parameter = array_text(info.parameter);
    std::memcpy(stored.parameter, parameter.data(), std::min(parameter.size(), sizeof stored.parameter - 1));
    return stored;
}

// Presents the record again with the texts loaded now.
void represent(AlertInfoNode &info) {
    AlertXMLNode stored = stored_form(info);
    AlertInfoNode *fresh = findMappingAlertInfo(&stored);
    if (fresh == nullptr)
        return;
    std::memcpy(info.alertMSG, fresh->alertMSG, sizeof info.alertMSG);
    std::memcpy(info.alertDesc, fresh->alertDesc, sizeof info.alertDesc);
    std::memcpy(info.alertTimeText, fresh->alertTimeText, sizeof info.alertTimeText);
    std::free(fresh);
}

} // namespace

void load_alert_texts(std::optional<int> language) {
    LibraryOutput to_stderr;
    if (!language) {
        readAlertInfoFromFile(-1);
        return;
    }
    readAlertInfoFromFile(0);
    if (*language != 0)
        readAlertInfoFromFile(*language);
}

InfoList present_alerts(std::optional<int> language) {
    LibraryOutput to_stderr;
    InfoList list(getAlertInfo());
    if (!list)
        failure("cannot read the current alerts");
    if (!language)
        return list;
    readSystemMsgFromFile(0);
    readSystemMsgFromFile(*language);
    load_alert_texts(language);
    for (AlertInfoNode *node = list->head; node != nullptr; node = node->next)
        represent(*node);
    return list;
}

std::vector<AlertXMLNode> stored_alerts() {
    LibraryOutput to_stderr;
    AlertXMLList *list = initAlertXMLList();
    if (list == nullptr)
        failure("out of memory");
    readAlertXml(host::kAlertFile, list);
    std::vector<AlertXMLNode> records;
    for (const AlertXMLNode *node = list->head; node != nullptr; node = node->next)
        records.push_back(*node);
    freeAlertXMLList(list);
    for (AlertXMLNode &record : records)
        record.next = nullptr;
    return records;
}

const char *severity_name(int priority) {
    switch (priority) {
    case 0:
        return "critical";
    case 1:
        return "warning";
    case 2:
        return "info";
    default:
        return "unknown";
    }
}

const char *band_name(int code) {
    return has_severity_band(code) ? severity_name(severity_band(code)) : "unknown";
}

} // namespace nasalert::cli
