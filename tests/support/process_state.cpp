#include "tests/support/process_state.h"

#include "diag/debug_channel.h"
#include "host/host.h"
#include "host/testing.h"
#include "nasalert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace nasalert::test {

namespace {

// The writable tables as the library filled them while it was loaded.
struct Tables {
    std::vector<AlertDefinition> definitions{std::begin(alert_table), std::end(alert_table)};
    std::vector<AlertFilterEntry> filter{std::begin(alert_mail_filter), std::end(alert_mail_filter)};
    std::vector<const char *> languages{std::begin(lang_mapping), std::end(lang_mapping)};
    std::vector<SystemText> system_texts = system_texts_with_end();

    static std::vector<SystemText> system_texts_with_end() {
        std::size_t rows = 0;
        while (system_txt[rows].name != nullptr)
            ++rows;
        return {system_txt, system_txt + rows + 1};
    }
};

// Taken before the first case runs (the first reset comes from the listener
// below), so before any case has changed a table.
const Tables &as_loaded() {
    static const Tables tables;
    return tables;
}

// The library's own route for the host layer's reports: the debug channel.
void to_debug_channel(const char *message) {
    format_message("%s", message);
}

class ResetBeforeEachCase : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { reset_library_state(); }
};

const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachCase);
    return true;
}();

} // namespace

void reset_library_state() {
    const Tables &tables = as_loaded();
    std::copy(tables.definitions.begin(), tables.definitions.end(), alert_table);
    std::copy(tables.filter.begin(), tables.filter.end(), alert_mail_filter);
    std::copy(tables.languages.begin(), tables.languages.end(), lang_mapping);
    std::copy(tables.system_texts.begin(), tables.system_texts.end(), system_txt);
    alert_dbg_flag = 0;
    alert_dbg_file[0] = '\0';
    nasalert::testing::fail_allocations_after(-1);
    nasalert::testing::killed_commands_seem_to_linger(false);
    nasalert::testing::pretend_secure_execution(false);
    nasalert::testing::fail_command_polls(0);
    nasalert::testing::stop_file_faults();
    host::set_reporter(to_debug_channel);
}

} // namespace nasalert::test
