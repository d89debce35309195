// The flash stream that a simulated FPGA with the active-serial hold-time
// issue walks on reload: any bytes; the walk stays inside the flash and a
// load that is not complete always says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_as_stream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const SIM_AS_STREAM r = sim_walk_as_stream(
        [&](std::uint64_t a) {
            if (a >= size) std::abort();  // never read past the flash
            return data[a];
        },
        size);
    if (!r.complete && r.why.empty()) std::abort();
    if (r.complete && r.frames == 0) std::abort();
    return 0;
}
