// A sandbox with the shipped catalogs, and readers for what raising left.
#pragma once

#include "nasalert.h"
#include "tests/support/alert_records.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nasalert::test {

class RaiseTest : public ::testing::Test {
  protected:
    void SetUp() override { sandbox.install_shipped_catalogs(); }

    Records stored() const { return stored_records(); }

    // Turns debug mode on, with the debug channel in a file of the sandbox.
    std::string debug_on() {
        std::string file = sandbox.path("/var/log/alert-debug.log");
        sandbox.write("/tmp/dbg_alert", file);
        initAlertDebug();
        return "/var/log/alert-debug.log";
    }

    Sandbox sandbox;
};

} // namespace nasalert::test
