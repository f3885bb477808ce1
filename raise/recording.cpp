#include "raise/recording.h"

#include "catalogue/code_rules.h"
#include "catalogue/definitions.h"
#include "diag/configuration.h"
#include "diag/debug_channel.h"
#include "host/library_lock.h"
#include "nasalert.h"
#include "raise/command_values.h"
#include "raise/notifications.h"
#include "raise/repeat_interval.h"
#include "store/alert_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nasalert {

namespace {

// The caller's parameter string in the form the alert file stores it
// (empty for none): what is registered, compared with the stored records
// and stored, so that the host's alert service and the file hold one text.
struct ParameterCopy {
    explicit ParameterCopy(const char *parameter) {
        if (parameter != nullptr)
            stored_parameter(parameter, text);
    }
    char text[NASALERT_PARAMETER_SIZE] = {};
};

// Whether the record holds, once stored, the text `wanted` (a stored form).
// A record read from the file holds its stored form already; one that a
// caller made in memory is taken as it would be stored.
bool stored_parameter_equals(const AlertXMLNode &node, const char *wanted) {
    char held[NASALERT_PARAMETER_SIZE];
    stored_parameter(array_text(node.parameter), held);
    return std::strcmp(held, wanted) == 0;
}

host::Argv registration_command(int alert_code, const char *parameter) {
    char code[16];
    std::snprintf(code, sizeof code, "%04d", alert_code);
    host::Argv argv{host::kRegistration, code};
    if (*parameter != '\0')
        for (std::string &value : command_values(parameter, alert_code))
            argv.push_back(std::move(value));
    return argv;
}

void start_email_script(int alert_code, int threshold) {
    if (!passes_threshold(threshold, alert_code))
        return;
    if (findThelertCodeInFilter(alert_code, alert_mail_filter, NASALERT_MAIL_FILTER_COUNT) != -1) {
        trace("No Email notification for alertCode:%d\n", alert_code);
        return;
    }
    trace("execute sendEmailAlert.sh \n");
    host::start_unexamined({host::kEmailScript});
}

// The registration of one occurrence, and the e-mail threshold read with
// it, for the e-mail that follows once the occurrence is recorded.
struct Registration {
    int alert_id = 0;
    int mail_threshold = 0;
};

Registration register_occurrence(int alert_code, const char *parameter) {
    Registration registered;
    registered.mail_threshold = config_int(kMailThresholdKey);
    trace("updateAlertToQOR alert_type %d \n", registered.mail_threshold);
    registered.alert_id = run_command_read_int(registration_command(alert_code, parameter));
    return registered;
}

// A repeat takes the stored record's place: the new identifier and time, one
// more occurrence, and for the codes that merge any parameters the latest
// parameter string. The old identifier is the caller's to withdraw once the
// record is in the file.
void merge_into(AlertXMLNode &record, int alert_id, int32_t time, const char *parameter) {
    record.alertID = alert_id;
    record.alertTime = time;
    record.counts += 1;
    if (merges_any_parameters(record.alertCode))
        std::snprintf(record.parameter, sizeof record.parameter, "%s", parameter);
}

bool insert_new(AlertXMLList *list, int customer, int alert_code, int alert_id, int32_t time,
                const char *parameter) {
    AlertXMLNode *node = getAlertXMLNode();
    if (node == nullptr) {
        format_message("Can not get AlertXMLNode \n");
        return false;
    }
    node->customer = customer;
    node->alertCode = alert_code;
    std::snprintf(node->parameter, sizeof node->parameter, "%s", parameter);
    node->alertID = alert_id;
    node->alertTime = time;
    node->counts = 1;
    link_stored_record(list, node, 0);
    return true;
}

// Merges the occurrence into `record`, or adds a new one when that is null,
// and writes the file: whether the file now holds it.
bool store(AlertXMLList *list, AlertXMLNode *record, int customer, int alert_code, int alert_id,
           const char *parameter) {
    auto time = static_cast<int32_t>(host::now());
    if (record != nullptr)
        merge_into(*record, alert_id, time, parameter);
    else if (!insert_new(list, customer, alert_code, alert_id, time, parameter))
        return false;
    return write_stored_list(host::kAlertFile, list).replaced.ok();
}

// What follows the registration, once the file has been written or not.
// Recorded: the merged repeat's old identifier is withdrawn and the e-mail
// starts. Not recorded (the file could not be written, or no record could
// be had): the new identifier is withdrawn, so that the host's alert
// service holds no occurrence that the file lacks, and no e-mail goes.
void settle(int alert_code, const Registration &registered, bool recorded, std::optional<int> replaced_id) {
    if (!recorded) {
        format_message("Can not record alertCode:%d \n", alert_code);
        if (registered.alert_id != 0) // 0: the registration gave no identifier
            host::start_acknowledge_unexamined(registered.alert_id);
        return;
    }
    if (replaced_id)
        host::start_acknowledge_unexamined(*replaced_id);
    start_email_script(alert_code, registered.mail_threshold);
}

Recorded record_alert(int customer, int alert_code, const char *parameter) {
    ParameterCopy copy(parameter);
    if (!is_recordable_code(alert_code)) {
        format_message("Can not get correct code :");
        format_message("%d [%s]\n", alert_code, copy.text);
        return Recorded::notified;
    }
    StoredList stored(initAlertXMLList());
    if (stored.list == nullptr) {
        format_message("Can not init Alert XML List \n");
        return Recorded::notified;
    }
    AlertXMLList *list = stored.list;
    // The file is read before the registration, so that a repeat within the
    // repeat interval is counted without being registered, and so that an
    // alert file that exists but cannot be read, which is kept as it is
    // rather than replaced by this alert, costs no registration.
    ReadResult read = read_alert_file(host::kAlertFile, list);
    if (read == ReadResult::unreadable) {
        format_message("Can not record alertCode:%d \n", alert_code);
        return Recorded::notified;
    }
    AlertXMLNode *record = isNeedToCreateNewNode(list, alert_code, copy.text);
    if (record != nullptr && count_quiet_repeat(*record, list))
        return Recorded::counted_only;
    Registration registered = register_occurrence(alert_code, copy.text);
    std::optional<int> replaced_id;
    if (record != nullptr)
        replaced_id = record->alertID;
    bool recorded = store(list, record, customer, alert_code, registered.alert_id, copy.text);
    settle(alert_code, registered, recorded, replaced_id);
    return Recorded::notified;
}

} // namespace

Recorded record_occurrence(int customer, int alert_code, const char *parameter) noexcept {
    const host::LibraryLock library_lock;
    try {
        const host::CommandBatch commands;
        return record_alert(customer, alert_code, parameter);
    } catch (...) {
        format_message("Can not record alertCode:%d \n", alert_code);
        return Recorded::notified;
    }
}

int run_command_read_int(const host::Argv &argv) {
    std::string line;
    host::run_first_line(argv, line, 31);
    if (!line.empty())
        line.pop_back();
    return std::atoi(line.c_str());
}

} // namespace nasalert

using namespace nasalert;

extern "C" int updateAlertToQOR(int alertCode, const char *parameter) {
    const nasalert::host::LibraryLock library_lock;
    try {
        ParameterCopy copy(parameter);
        Registration registered = register_occurrence(alertCode, copy.text);
        start_email_script(alertCode, registered.mail_threshold);
        return registered.alert_id;
    } catch (...) {
        return 0;
    }
}

extern "C" AlertXMLNode *isNeedToCreateNewNode(const AlertXMLList *list, int alertCode,
                                               const char *parameter) {
    if (list == nullptr || findThelertCodeInTable(alertCode) < 0)
        return nullptr;
    const AlertDefinition &definition = alert_table[findThelertCodeInTable(alertCode)];
    bool any_parameters = merges_any_parameters(alertCode) || definition.paramCount == 0;
    const ParameterCopy wanted(parameter);
    // A repeat merges into the first record of its code that stores the same
    // parameter string, wherever that record stands; codes that ignore their
    // parameters merge into the first record of the code.
    for (AlertXMLNode *node = list->head; node != nullptr; node = node->next) {
        if (node->alertCode != alertCode)
            continue;
        if (any_parameters || stored_parameter_equals(*node, wanted.text))
            return node;
    }
    return nullptr;
}

extern "C" void addAlertInfo(int customer, int alertCode, const char *parameter) {
    record_occurrence(customer, alertCode, parameter);
}
