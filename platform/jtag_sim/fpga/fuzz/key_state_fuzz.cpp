// The state file of a simulated key storage: a state it takes must read
// back the same; a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_keys.h"

#include "sim_state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_KEY_DESCRIPTION d;
    d.present = true;
    d.variant = 2;
    return pgm_fuzz_sim_state(
        data, size, false, [&] { return SIM_KEY_STORAGE(d, std::string()); },
        [](const auto& a, const auto& b) { return a.status() == b.status(); });
}
