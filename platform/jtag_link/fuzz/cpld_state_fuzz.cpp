// The state file of a simulated flash CPLD: a state it takes must read back
// the same, and a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_cpld.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_UFM_DESCRIPTION d;
    d.present = true;
    d.address_bits = 9;  // a small address space: the word-count bound is reached
    d.siid_address = 0x1E0;
    d.ufm_start = 0x100;
    d.ufm_words = 0xC0;
    SIM_CPLD_USER_FLASH cpld(d);
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (cpld.load_image(image, &error)) {
        SIM_CPLD_USER_FLASH again(d);
        if (!again.load_image(cpld.save_image(), &error)) std::abort();
        if (again.words != cpld.words || again.save_image() != image) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
