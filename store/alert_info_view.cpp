// The alert info view: stored alerts turned into presented ones, with texts
// in the configured language, and a presented list written back to the
// alert file.
#include "store/alert_info_view.h"

#include "catalogue/definitions.h"
#include "catalogue/substitution.h"
#include "diag/debug_channel.h"
#include "diag/text.h"
#include "host/host.h"
#include "host/library_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

namespace nasalert {

namespace {

// Every 32-bit alert time, negative ones included, converts exactly.
static_assert(std::is_signed<time_t>::value && sizeof(time_t) >= sizeof(int32_t),
              "time_t must hold every signed 32-bit alert time");

struct FreeRecord {
    void operator()(void *record) const { std::free(record); }
};

// The repeat-count text is cut to this many bytes, at a character boundary.
constexpr std::size_t kRepeatCountLimit = 127;

std::string text_of(const char *text, std::size_t size) {
    return std::string(array_text(text, size));
}

// Cuts a filled text to at most `limit` bytes without splitting a UTF-8
// sequence.
void cut_at_character(char *text, std::size_t limit) {
    if (std::strlen(text) > limit)
        text[whole_characters(text, limit)] = '\0';
}

// " ( 3 counts )" after the message, in the language of the system texts.
void append_repeat_count(AlertInfoNode *node) {
    const char *suffix = getSystemInfoText("SYS_COUNTS");
    if (suffix == nullptr)
        return;
    char count_text[32] = {};
    std::snprintf(count_text, sizeof count_text, "%u", node->counts);
    char filled[kFillAreaSize] = {};
    prepareVariableSubstitute(count_text, suffix, filled);
    cut_at_character(filled, kRepeatCountLimit);
    copy_text(node->alertMSG, std::string(node->alertMSG) + " " + filled);
}

bool wants_repeat_count(const AlertDefinition &definition, uint32_t counts) {
    return counts >= 2 && shows_repeat_count(definition.flags);
}

// Fills as two prepareVariableSubstitute calls would, traces included, with
// one split of the parameter string.
void fill_texts(AlertInfoNode *node, const AlertDefinition &definition, const std::string &parameter) {
    ParameterList values(parameter.c_str());
    values.trace();
    substitute_parameters(values.count(), values.values(), definition.message, node->alertMSG);
    if (wants_repeat_count(definition, node->counts))
        append_repeat_count(node);
    if (definition.paramCount != 0) {
        values.trace();
        substitute_parameters(values.count(), values.values(), definition.description, node->alertDesc);
    } else
        copy_text(node->alertDesc, text_of(definition.description, sizeof definition.description));
}

} // namespace

void format_alert_time(int32_t alert_time, char (&out)[NASALERT_TIMETEXT_SIZE]) {
    time_t seconds = static_cast<time_t>(alert_time);
    struct tm local = {};
    if (::localtime_r(&seconds, &local) == nullptr ||
        std::strftime(out, sizeof out, "%a, %b %d, %Y %I:%M:%S %p", &local) == 0)
        out[0] = '\0';
}

// Fills `node` (zeroed) from a stored record of a defined code; the time
// zone is as the last tzset found it.
void present_into(const AlertXMLNode &stored, const AlertDefinition &definition, AlertInfoNode &node) {
    std::string parameter = text_of(stored.parameter, sizeof stored.parameter);
    node.customer = stored.customer;
    node.alertID = stored.alertID;
    node.counts = stored.counts;
    node.alertCode = definition.code;
    node.priority = definition.priority;
    fill_texts(&node, definition, parameter);
    copy_text(node.parameter, parameter);
    node.alertTime = stored.alertTime;
    format_alert_time(node.alertTime, node.alertTimeText);
}

PresentedSnapshot::~PresentedSnapshot() {
    if (presented_ != nullptr)
        freeAlertInfoList(presented_);
    if (stored_ != nullptr)
        freeAlertXMLList(stored_);
}

bool PresentedSnapshot::take() {
    presented_ = initAlertInfoList();
    if (presented_ == nullptr) {
        std::puts("Could not init alert info list ");
        return false;
    }
    stored_ = initAlertXMLList();
    if (stored_ == nullptr) {
        format_message("Can not init Alert XML List \n");
        freeAlertInfoList(presented_);
        presented_ = nullptr;
        return false;
    }
    read_ = read_alert_file(host::kAlertFile, stored_);
    readSystemMsgFromFile(-1);
    readAlertInfoFromFile(-1);
    present_all();
    return true;
}

// A stored record that is not presented (no definition, or no memory) takes
// no number.
void PresentedSnapshot::present_all() {
    ::tzset(); // once for the whole list: it looks the zone up again
    sources_.reserve(static_cast<std::size_t>(stored_->count > 0 ? stored_->count : 0));
    for (const AlertXMLNode *node = stored_->head; node != nullptr; node = node->next) {
        const AlertDefinition *definition = find_definition(node->alertCode);
        if (definition == nullptr)
            continue;
        // Made in place in the record appended, as a copy would come out.
        AlertInfoNode *presented = append_presented_record(presented_);
        if (presented == nullptr)
            continue;
        present_into(*node, *definition, *presented);
        sources_.push_back(node);
    }
}

std::size_t PresentedSnapshot::stored_count() const {
    return stored_ != nullptr && stored_->count > 0 ? static_cast<std::size_t>(stored_->count) : 0;
}

AlertInfoList *PresentedSnapshot::release_presented() {
    AlertInfoList *list = presented_;
    presented_ = nullptr;
    return list;
}

std::vector<StoredFields> PresentedSnapshot::records_kept() const {
    std::vector<bool> still_presented(sources_.size(), false);
    for (const AlertInfoNode *node = presented_->head; node != nullptr; node = node->next)
        if (node->alertSeqNum >= 1 && static_cast<std::size_t>(node->alertSeqNum) <= sources_.size())
            still_presented[static_cast<std::size_t>(node->alertSeqNum) - 1] = true;
    std::set<const AlertXMLNode *> removed;
    for (std::size_t i = 0; i < sources_.size(); ++i)
        if (!still_presented[i])
            removed.insert(sources_[i]);
    std::vector<StoredFields> kept;
    for (const AlertXMLNode *node = stored_->head; node != nullptr; node = node->next)
        if (removed.count(node) == 0)
            kept.push_back(stored_fields_of(*node));
    return kept;
}

} // namespace nasalert

extern "C" {

AlertInfoNode *findMappingAlertInfo(const AlertXMLNode *stored) {
    const nasalert::host::LibraryLock library_lock;
    if (stored == nullptr)
        return nullptr;
    try {
        const AlertDefinition *definition = nasalert::find_definition(stored->alertCode);
        if (definition == nullptr)
            return nullptr;
        AlertInfoNode *node = getAlertInfoNode();
        if (node == nullptr) {
            std::puts("Could not get alert node ");
            return nullptr;
        }
        ::tzset();
        std::unique_ptr<AlertInfoNode, nasalert::FreeRecord> owned(node);
        nasalert::present_into(*stored, *definition, *node);
        return owned.release();
    } catch (...) {
        return nullptr;
    }
}

AlertInfoList *getAlertInfo(void) {
    const nasalert::host::LibraryLock library_lock;
    try {
        nasalert::PresentedSnapshot snapshot;
        if (!snapshot.take())
            return nullptr;
        return snapshot.release_presented();
    } catch (...) {
        return nullptr;
    }
}

int createAlertXmlByInfo(const char *path, AlertInfoList *list) {
    const nasalert::host::LibraryLock library_lock;
    if (path == nullptr || list == nullptr)
        return -1;
    try {
        std::vector<nasalert::StoredFields> records;
        for (const AlertInfoNode *node = list->head; node != nullptr; node = node->next)
            records.push_back(nasalert::stored_fields_of(*node));
        return nasalert::write_alert_file(path, records).status();
    } catch (...) {
        return -1;
    }
}

} // extern "C"
