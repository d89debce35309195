// The state file of a simulated DRESKAN configuration PROM: a state it takes
// must read back the same, and a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_dreskan.h"

#include "sim_state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_DRESKAN_DESCRIPTION d;
    d.present = true;
    d.words = 0x200;  // a small array: the word-count bound is reached
    d.block_words = 0x80;
    return pgm_fuzz_sim_state(
        data, size, true, [&] { return SIM_DRESKAN(d); },
        [](const auto& a, const auto& b) { return a.words == b.words; });
}
