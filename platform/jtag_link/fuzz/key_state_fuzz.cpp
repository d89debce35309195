// The state file of a simulated key storage: a state it takes must read
// back the same; a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_keys.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_KEY_DESCRIPTION d;
    d.present = true;
    d.variant = 2;
    SIM_KEY_STORAGE keys(d, std::string());
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (keys.load_image(image, &error)) {
        SIM_KEY_STORAGE again(d, std::string());
        if (!again.load_image(keys.save_image(), &error)) std::abort();
        if (again.save_image() != keys.save_image() || again.status() != keys.status()) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
