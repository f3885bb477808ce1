// A sandbox with a small English catalog, an alert file written from
// values, and readers for what a removal left: the stored records and the
// acknowledge commands.
#pragma once

#include "nasalert.h"
#include "tests/support/alert_records.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace nasalert::test {

// Codes 777 and 2999 have no definition: a newer library or addAlertInfo
// stored them, and they are never presented.
inline const Records kMixed = {
    {1, 101, 777, 11, "from a newer library", 2},
    {2, 7, 3, 22, "2", 1},
    {3, 12345, 1001, 33, "A,b", 4},
    {4, 9, 2999, 44, "", 1},
    {5, 20, 2001, 55, "", 3},
};

class RemovalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.write_catalog("en_US",
                              "0003 = Drive in bay %1 failed\r\n0003D = Replace drive %1\r\n"
                              "1001 = Volume %1 degraded\r\n2001 = Update ready\r\n",
                              "SYS_COUNTS = ( %1 counts )\r\n");
    }

    void write_alerts(const Records &records) {
        sandbox.write("/var/log/alert.xml", alert_file_text(records));
    }

    Records stored() const { return stored_records(); }

    // The arguments of the acknowledge commands, once `count` have run and
    // every command started has ended, so that a surplus one shows up too.
    std::vector<Args> acknowledged(std::size_t count) const {
        sandbox.wait_for("ackAlert.sh", count);
        sandbox.wait_until_commands_end();
        return sandbox.runs_of("ackAlert.sh");
    }

    bool rewritten() const { return !sandbox.commands_named("access_mtd").empty(); }

    static Records without(Records records, std::initializer_list<std::size_t> positions) {
        Records out;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (std::find(positions.begin(), positions.end(), i) == positions.end())
                out.push_back(records[i]);
        return out;
    }

    Sandbox sandbox;
};

} // namespace nasalert::test
