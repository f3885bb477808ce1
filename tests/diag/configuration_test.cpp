// Settings come from the configuration store at the moment of use.
#include "diag/configuration.h"
#include "raise/notifications.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

using nasalert::config_int;
using nasalert::passes_threshold;

TEST(Configuration, EveryReadSeesTheStoreAsItIsNow) {
    nasalert::test::Sandbox sandbox;
    sandbox.set_config(nasalert::kNotifyThresholdKey, 1);
    EXPECT_EQ(config_int(nasalert::kNotifyThresholdKey), 1);
    sandbox.set_config(nasalert::kNotifyThresholdKey, 3);
    EXPECT_EQ(config_int(nasalert::kNotifyThresholdKey), 3);
    sandbox.set_config(nasalert::kLanguageKey, 8);
    EXPECT_EQ(config_int(nasalert::kLanguageKey), 8);
}

TEST(Configuration, ThresholdsLetBandsThrough) {
    struct Case {
        int threshold;
        bool critical, warning, info;
    } cases[] = {{0, true, false, false},
                 {1, true, true, false},
                 {2, true, true, true},
                 {3, false, false, false},
                 {-1, false, false, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(passes_threshold(c.threshold, 999), c.critical) << c.threshold;
        EXPECT_EQ(passes_threshold(c.threshold, 1000), c.warning) << c.threshold;
        EXPECT_EQ(passes_threshold(c.threshold, 1999), c.warning) << c.threshold;
        EXPECT_EQ(passes_threshold(c.threshold, 2000), c.info) << c.threshold;
    }
}
