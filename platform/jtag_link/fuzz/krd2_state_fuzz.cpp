// The state file of a simulated KRD2 configuration device: a state it takes
// must read back the same, and a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_krd2.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_KRD2_DESCRIPTION d;
    d.present = true;
    SIM_KRD2 krd2(d);
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (krd2.load_image(image, &error)) {
        SIM_KRD2 again(d);
        if (!again.load_image(krd2.save_image(), &error)) std::abort();
        if (again.array != krd2.array || again.save_image() != image) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
