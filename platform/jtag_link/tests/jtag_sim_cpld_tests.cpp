// Chain-file options of the flash CPLD's user flash: what a line may say
// and what is refused with its reason.
#include "jtag_sim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SimUserFlash, ChainFileOptions)
{
    const struct {
        const char* line;
        const char* error;  // "" when the line is taken
    } cases[] = {
        {"device BRV36 siid=PEMBRY0436 cfgdev", ""},
        {"device BRV36 cfgdev=0x0100A0DF siid=X", ""},
        {"device BRV36 siid=PEMBRY04361", "a device line reads"},  // eleven characters
        {"device BRV36 siid=", "a device line reads"},
        {"device BRV36 cfgdev cfgdev", "a device line reads"},
        {"device BRV36 cfgdev=none", "a device line reads"},
        {"device ORB140 siid=PEMBRY0000", "device \"ORB140\" has no user flash"},
        {"device KLDA06 cfgdev", "device \"KLDA06\" has no user flash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        pji_sim_reset();
        std::string error;
        const bool taken = pji_sim_load_chain_text(std::string("cable C 0\n") + c.line + "\n", "t", &error);
        EXPECT_EQ(taken, *c.error == '\0') << error;
        if (*c.error) {
            EXPECT_EQ(error.rfind(std::string("t:2: ") + c.error, 0), 0u) << error;
        }
    }
    pji_sim_reset();
}

}  // namespace
