// The state file of a simulated configuration flash: a state it takes must
// read back the same.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_cfgflash.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_CFG_FLASH_DESCRIPTION d;
    d.word_a = 0xA55A;
    d.word_b = 0x1234;
    SIM_CONFIG_FLASH flash(d);
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (flash.load_image(image, &error)) {
        SIM_CONFIG_FLASH again(d);
        if (!again.load_image(flash.save_image(), &error)) std::abort();
        if (again.save_image() != flash.save_image() || again.prepared() != flash.prepared()) std::abort();
    } else if (error.empty()) {
        std::abort();  // a refusal always says why
    }
    return 0;
}
