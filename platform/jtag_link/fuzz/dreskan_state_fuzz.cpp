// The state file of a simulated DRESKAN configuration PROM: a state it takes
// must read back the same, and a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_dreskan.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_DRESKAN_DESCRIPTION d;
    d.present = true;
    d.words = 0x200;  // a small array: the word-count bound is reached
    d.block_words = 0x80;
    SIM_DRESKAN prom(d);
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (prom.load_image(image, &error)) {
        SIM_DRESKAN again(d);
        if (!again.load_image(prom.save_image(), &error)) std::abort();
        if (again.words != prom.words || again.save_image() != image) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
