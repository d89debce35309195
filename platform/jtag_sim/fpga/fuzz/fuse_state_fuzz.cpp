// The state file of a simulated processor-system fuse block: a state it
// takes must read back the same.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_fuses.h"

#include "sim_state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    return pgm_fuzz_sim_state(
        data, size, false, [&] { return SIM_HPS_FUSES(); },
        [](const auto& a, const auto& b) { return a.secure_fuses() == b.secure_fuses(); });
}
