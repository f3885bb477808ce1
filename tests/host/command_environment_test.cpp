// The environment of the commands: the caller's own, except in
// secure-execution mode (a setuid caller), where a command running with the
// caller's privileges gets a fixed PATH and only the locale and time-zone
// variables of the caller's choosing.
#include "host/command_environment.h"
#include "host/host.h"
#include "host/testing.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

using namespace nasalert;
using nasalert::test::Sandbox;

namespace {

using Environment = std::map<std::string, std::string>;

// What a setuid caller's user may set to change how the commands behave,
// and what it may set that only chooses a language or a time zone.
const Environment kPlanted = {{"LD_LIBRARY_PATH", "/planted/lib"},
                              {"LD_AUDIT", "/planted/audit.so"},
                              {"IFS", "/"},
                              {"ENV", "/planted/rc"},
                              {"BASH_ENV", "/planted/rc"},
                              {"SHELLOPTS", "xtrace"},
                              {"PS4", "$(/planted/run)"},
                              {"GCONV_PATH", "/planted/gconv"},
                              {"MALLOC_CHECK_", "3"},
                              {"HOME", "/planted/home"},
                              {"TMPDIR", "/planted/tmp"},
                              {"PLANTED_OTHER", "1"}};
const Environment kLocale = {{"LANG", "de_DE.UTF-8"}, {"LC_TIME", "C"}, {"TZ", "Europe/Berlin"}};

class CommandEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        Sandbox::set_standin("NASALERT_STANDIN_ENV_DIR", sandbox.path("/tmp"));
        for (const Environment *set : {&kPlanted, &kLocale})
            for (const auto &[name, value] : *set) {
                const char *before = std::getenv(name.c_str());
                saved_[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        caller_path_ = std::getenv("PATH");
        ::setenv("PATH", (caller_path_ + ":/planted/bin").c_str(), 1);
    }
    void TearDown() override {
        for (const auto &[name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        ::setenv("PATH", caller_path_.c_str(), 1);
    }

    // The environment a command of each kind got: the registration, waited
    // for, and the acknowledgement, in the background.
    std::map<std::string, Environment> environments() {
        std::string line;
        EXPECT_EQ(host::run_first_line({host::kRegistration, "0003"}, line, 31), 0);
        EXPECT_TRUE(host::start_acknowledge(7));
        sandbox.wait_for("ackAlert.sh", 1);
        std::map<std::string, Environment> seen;
        for (const char *role : {"veltAlert.sh", "ackAlert.sh"}) {
            std::ifstream in(sandbox.path(std::string("/tmp/") + role + ".env"));
            for (std::string variable; std::getline(in, variable);)
                seen[role][variable.substr(0, variable.find('='))] = variable.substr(variable.find('=') + 1);
        }
        return seen;
    }

    Sandbox sandbox;
    std::map<std::string, std::optional<std::string>> saved_;
    std::string caller_path_;
};

TEST_F(CommandEnvironment, OutsideSecureExecutionEveryVariableReachesTheCommands) {
    for (auto &[role, environment] : environments()) {
        SCOPED_TRACE(role);
        for (const Environment *set : {&kPlanted, &kLocale})
            for (const auto &[name, value] : *set)
                EXPECT_EQ(environment[name], value) << name;
        EXPECT_EQ(environment["PATH"], caller_path_ + ":/planted/bin");
    }
}

TEST_F(CommandEnvironment, SecureExecutionGivesAFixedPathAndOnlyLocaleAndTimeZone) {
    nasalert::testing::pretend_secure_execution(true);
    std::map<std::string, Environment> seen = environments();
    nasalert::testing::pretend_secure_execution(false);
    ASSERT_EQ(seen.size(), 2u);
    for (auto &[role, environment] : seen) {
        SCOPED_TRACE(role);
        for (const auto &[name, value] : kPlanted)
            EXPECT_EQ(environment.count(name), 0u) << name << "=" << environment[name];
        for (const auto &[name, value] : kLocale)
            EXPECT_EQ(environment[name], value) << name;
        EXPECT_EQ(environment["PATH"], host::kSystemPath);
    }
}

// The caller's PATH would let its user choose the program itself.
TEST_F(CommandEnvironment, SecureExecutionFindsBareNamesOnTheFixedPathOnly) {
    nasalert::testing::pretend_secure_execution(true);
    int status = host::run({"alert_led.sh"}); // only on the sandbox's PATH
    nasalert::testing::pretend_secure_execution(false);
    EXPECT_EQ(status, host::kNotStarted);
    EXPECT_TRUE(sandbox.commands_named("alert_led.sh").empty());
}

} // namespace
