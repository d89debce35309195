// Regression-test mode switch.
#include "core_testhooks.h"

#include <cstdlib>
#include <cstring>

#include "core_settings.h"

bool tst_is_regtest_mode()
{
    const char* env = std::getenv("BRENMOR_REGTEST");
    // Just the exact text "1" counts; any other value leaves the decision to the setting.
    if (env && std::strcmp(env, "1") == 0) return true;
    return cfg_is_on("regtest_mode", false);
}
