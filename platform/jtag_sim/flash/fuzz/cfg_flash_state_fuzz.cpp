// The state file of a simulated configuration flash: a state it takes must
// read back the same.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_cfgflash.h"

#include "sim_state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_CFG_FLASH_DESCRIPTION d;
    d.word_a = 0xA55A;
    d.word_b = 0x1234;
    return pgm_fuzz_sim_state(
        data, size, false, [&] { return SIM_CONFIG_FLASH(d); },
        [](const auto& a, const auto& b) { return a.prepared() == b.prepared(); });
}
