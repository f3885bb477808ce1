// A sandbox with the shipped catalogs, and readers for what raising left.
#pragma once

#include "nasalert.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nasalert::test {

// What the alert file holds of one record.
struct Stored {
    int customer, code, id;
    std::string parameter;
    unsigned counts;
};

class RaiseTest : public ::testing::Test {
  protected:
    void SetUp() override { sandbox.install_shipped_catalogs(); }

    std::vector<Stored> stored() const {
        std::vector<Stored> out;
        AlertXMLList *list = initAlertXMLList();
        stdout_of([&] { readAlertXml("/var/log/alert.xml", list); });
        for (AlertXMLNode *n = list->head; n != nullptr; n = n->next)
            out.push_back({n->customer, n->alertCode, n->alertID, n->parameter, n->counts});
        freeAlertXMLList(list);
        return out;
    }

    // The arguments of every run of `name`, in order.
    std::vector<std::vector<std::string>> runs_of(const std::string &name) const {
        std::vector<std::vector<std::string>> out;
        for (const Command &c : sandbox.commands_named(name))
            out.push_back(c.args());
        return out;
    }

    // Turns debug mode on, with the debug channel in a file of the sandbox.
    std::string debug_on() {
        std::string file = sandbox.path("/var/log/alert-debug.log");
        sandbox.write("/tmp/dbg_alert", file);
        initAlertDebug();
        return "/var/log/alert-debug.log";
    }

    Sandbox sandbox;
};

using Args = std::vector<std::string>;

} // namespace nasalert::test
