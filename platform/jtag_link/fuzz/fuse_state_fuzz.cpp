// The state file of a simulated processor-system fuse block: a state it
// takes must read back the same.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_fuses.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_HPS_FUSES fuses;
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (fuses.load_image(image, &error)) {
        SIM_HPS_FUSES again;
        if (!again.load_image(fuses.save_image(), &error)) std::abort();
        if (again.save_image() != fuses.save_image() || again.secure_fuses() != fuses.secure_fuses()) std::abort();
    } else if (error.empty()) {
        std::abort();  // a refusal always says why
    }
    return 0;
}
