// Many processes raising and removing at once: afterwards the alert file
// is valid and every identifier the registration command issued is
// accounted for exactly once: still in the file, acknowledged (a merge or a
// removal other than by identifier withdrew it), or removed by identifier.
//
// NASALERT_STRESS_ALERTS sets the alerts per raiser (CTest runs a short
// and a long variant).
#include "tests/reliability/census.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace nasalert::test {
namespace {

constexpr int kRaisers = 16;

struct CodeMix {
    std::vector<int> merging{209, 210, 2223};
    std::vector<int> parameterless, with_parameters, filtered;
};

bool filtered(int code) {
    return findThelertCodeInFilter(code, alert_mail_filter, NASALERT_MAIL_FILTER_COUNT) != -1;
}

CodeMix code_mix() {
    CodeMix mix;
    for (const AlertDefinition &d : alert_table) {
        // These three codes already form the merging group. 2222 goes into no group, so no raiser
        // fires it.
        if (d.code == 209 || d.code == 210 || d.code == 2223 || d.code == 2222)
            continue;
        // The filter is asked first and the size limit sits inside the branch, so a fifth filtered
        // code is dropped rather than passed on to the two groups below.
        if (filtered(d.code)) {
            if (mix.filtered.size() < 4)
                mix.filtered.push_back(d.code);
        } else if (d.paramCount == 0) {
            // The thousands digit wanted is the number of codes taken so far modulo 3, which
            // spreads the picks: the first must be below 1000, the second from 1000 to 1999, the
            // third from 2000 to 2999, the fourth below 1000 again. The table is walked once, so a
            // code passed over is not looked at again.
            if (mix.parameterless.size() < 6 && (d.code / 1000) == int(mix.parameterless.size() % 3))
                mix.parameterless.push_back(d.code);
        } else if (mix.with_parameters.size() < 6 && d.paramCount <= 3) {
            mix.with_parameters.push_back(d.code);
        }
    }
    return mix;
}

// Makes `count` values from 1 to 3 joined by commas, such as "2,1" for 2, and an empty string for
// 0. With so few values, raisers often hit on the same code and parameter.
std::string values(std::minstd_rand &rng, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? "," : "") + std::to_string(rng() % 3 + 1);
    return out;
}

void raise_alerts(int raiser, int alerts, const CodeMix &mix) {
    // The seed is fixed, so a raiser draws the same sequence in every run. The 1 is added because
    // this engine turns a seed of 0 into 1, which would give raisers 0 and 1 the same alerts.
    std::minstd_rand rng(raiser + 1);
    for (int i = 0; i < alerts; ++i) {
        const std::vector<int> *kinds[] = {&mix.merging, &mix.parameterless, &mix.with_parameters,
                                           &mix.filtered};
        const std::vector<int> &kind = *kinds[rng() % 4];
        int code = kind[rng() % kind.size()];
        int wanted = alert_table[findThelertCodeInTable(code)].paramCount;
        // A code that takes parameters gets as many values as its definition says or one more: 2
        // or 3 when paramCount is 2. A code that takes none gets the empty string, passed below as
        // it is or as null.
        std::string parameter = values(rng, wanted == 0 ? 0 : wanted + int(rng() % 2));
        fireAlert(raiser, code, parameter.empty() && rng() % 2 ? nullptr : parameter.c_str());
    }
}

enum class Removal { by_id, by_position, by_code, by_band };

void remove_until_done(Removal how, const Sandbox &sandbox, const CodeMix &mix) {
    std::minstd_rand rng(100 + int(how));
    while (!sandbox.exists("/raisers.done")) {
        Records now = records_in_alert_file();
        if (!now.empty()) {
            const Stored &pick = now[rng() % now.size()];
            switch (how) {
            case Removal::by_id:
                // Logged on success only. If another remover took the record after the list was
                // read, its acknowledge command accounts for the identifier, and a line here would
                // count it twice.
                if (removeQORAlert(0, pick.id) == 0)
                    append_line(sandbox.path("/removed-by-id"), std::to_string(pick.id));
                break;
            case Removal::by_position:
                removeSingleAlertInfo(0, int(rng() % now.size()) + 1);
                break;
            case Removal::by_code:
                removeAlertsByAlertCode(0, pick.code, int(rng() % 2), pick.parameter.c_str());
                break;
            case Removal::by_band:
                removeWarningOrInfoAlert(rng() % 2 ? 1001 : 2001);
                break;
            }
        }
        (void)mix;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 20));
    }
}

class Stress : public ::testing::Test {
  protected:
    Sandbox sandbox;
    void SetUp() override { sandbox.install_shipped_catalogs(); }

    // Every identifier from 1 to the last issued, where it went.
    std::map<int, std::vector<std::string>> whereabouts() const {
        // A list per identifier rather than a flag, so that one found both in the file and
        // acknowledged shows two entries.
        std::map<int, std::vector<std::string>> out;
        for (const Stored &a : records_in_alert_file())
            out[a.id].push_back("file");
        for (int id : sandbox.acknowledged_ids())
            out[id].push_back("acknowledged");
        for (const std::string &line : lines_of(sandbox, "/removed-by-id"))
            out[std::stoi(line)].push_back("removed by id");
        return out;
    }

    // Acknowledge commands run in the background: wait until they are all
    // logged, or a deadline passes, and until every command has ended, so
    // that a surplus one is logged too.
    std::map<int, std::vector<std::string>> settled_whereabouts() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::map<int, std::vector<std::string>> found = whereabouts();
        while (found.size() < std::size_t(sandbox.last_issued_id()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            found = whereabouts();
        }
        sandbox.wait_until_commands_end();
        return whereabouts();
    }
};

TEST_F(Stress, RaisersAndRemoversLoseAndDoubleCountNothing) {
    const int alerts = scale("NASALERT_STRESS_ALERTS", 12);
    const CodeMix mix = code_mix();
    // raise_alerts() takes a remainder by the size of the group it drew, so an empty group would
    // divide by zero.
    ASSERT_FALSE(mix.parameterless.empty());
    ASSERT_FALSE(mix.with_parameters.empty());
    ASSERT_FALSE(mix.filtered.empty());

    // Kept apart because the order of waiting matters: removers loop until the marker exists, and
    // it is written after the last raiser has ended. Waiting for the removers first would never
    // return.
    std::vector<pid_t> removers, raisers;
    for (Removal how : {Removal::by_id, Removal::by_position, Removal::by_code, Removal::by_band})
        removers.push_back(in_child([&] { remove_until_done(how, sandbox, mix); }));
    for (int r = 0; r < kRaisers; ++r)
        raisers.push_back(in_child([&] { raise_alerts(r, alerts, mix); }));
    for (pid_t pid : raisers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    sandbox.write("/raisers.done", "");
    for (pid_t pid : removers)
        ::waitpid(pid, nullptr, 0);

    bool parsed = false;
    records_in_alert_file(&parsed);
    EXPECT_TRUE(parsed);
    EXPECT_FALSE(sandbox.exists("/var/log/alert.xml.unreadable"));
    const int issued = sandbox.last_issued_id();
    // Every raise must use up exactly one identifier, even if it merges or is filtered: 12 alerts
    // per raiser make 192.
    EXPECT_EQ(issued, kRaisers * alerts);
    std::map<int, std::vector<std::string>> where = settled_whereabouts();
    for (int id = 1; id <= issued; ++id) {
        auto it = where.find(id);
        ASSERT_NE(it, where.end()) << "identifier " << id << " is lost";
        EXPECT_EQ(it->second.size(), 1u)
            << "identifier " << id << " counted as " << ::testing::PrintToString(it->second);
    }
    // Every number from 1 to `issued` was found above, so a larger map holds an identifier outside
    // that range.
    EXPECT_EQ(where.size(), std::size_t(issued)) << "identifiers that were never issued turned up";
    EXPECT_EQ(where.count(0), 0u);
}

} // namespace
} // namespace nasalert::test
