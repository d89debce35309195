/*
 * Runs tst_is_regtest_mode through pairs of environment and setting values, showing that either
 * source alone turns it on and that "0" or "yes" in the environment does not.
 */
#include "core_testhooks.h"

#include <gtest/gtest.h>

#include "pgm_test_support.h"

TEST(TestHooks, RegtestModeSources)
{
    struct Case {
        const char* env;
        const char* setting;
        bool on;
    };
    const Case cases[] = {
        {"", "off", false}, {"1", "off", true}, {"0", "off", false}, {"", "on", true}, {"yes", "off", false},
    };
    for (const Case& c : cases) {
        PGM_TEST::EnvOverride env("BRENMOR_REGTEST", c.env);
        PGM_TEST::SettingOverride setting("regtest_mode", c.setting);
        EXPECT_EQ(tst_is_regtest_mode(), c.on) << c.env << "/" << c.setting;
    }
}
