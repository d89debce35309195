// The state file of a simulated word-line CPLD: a state it takes must read
// back the same.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_wordline.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_WORDLINE_DESCRIPTION d;
    d.present = true;
    d.bits = 21;  // not a whole number of bytes: the last byte of each row has unused bits
    d.select_bits = 6;
    SIM_WORDLINE_CPLD cpld(d, std::string());
    const std::vector<std::uint8_t> image(data, data + size);
    if (!cpld.load_image(image)) return 0;
    SIM_WORDLINE_CPLD again(d, std::string());
    if (!again.load_image(cpld.save_image())) std::abort();
    if (again.memory != cpld.memory || again.save_image() != cpld.save_image()) std::abort();
    return 0;
}
