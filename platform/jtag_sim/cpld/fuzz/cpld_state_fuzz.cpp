// The state file of a simulated flash CPLD: a state it takes must read back
// the same, and a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_cpld.h"

#include "sim_state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_UFM_DESCRIPTION d;
    d.present = true;
    d.address_bits = 9;  // a small address space: the word-count bound is reached
    d.siid_address = 0x1E0;
    d.ufm_start = 0x100;
    d.ufm_words = 0xC0;
    return pgm_fuzz_sim_state(
        data, size, true, [&] { return SIM_CPLD_USER_FLASH(d); },
        [](const auto& a, const auto& b) { return a.words == b.words; });
}
