// The state file of a simulated KRD2 configuration device: a state it takes
// must read back the same, and a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_krd2.h"

#include "sim_state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_KRD2_DESCRIPTION d;
    d.present = true;
    return pgm_fuzz_sim_state(
        data, size, true, [&] { return SIM_KRD2(d); }, [](const auto& a, const auto& b) { return a.array == b.array; });
}
