// The state file of a simulated NAND flash behind its loader node: a state
// it takes must read back the same; a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_npfl.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    SIM_HUB_NODE_DESCRIPTION d;
    d.kind = SIM_NODE_KIND::NPFL;
    d.nand.device = 0x46;  // the 16-bit small-page part: two bytes a bus word
    SIM_NPFL_NODE node(d);
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (!node.load_state_image(image, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    SIM_NPFL_NODE again(d);
    if (!again.load_state_image(node.state_image(), &error) || again.state_image() != node.state_image()) std::abort();
    return 0;
}
