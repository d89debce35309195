// The state file of the simulated PROM in a socket of the programming unit:
// a state it takes must read back the same, and a refusal says why.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_socket_prom.h"

#include "sim_state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    static const SIM_SOCKET_LEVELS levels;
    SIM_SOCKET_PROM_DESCRIPTION d;
    d.present = true;
    d.words = 64;
    return pgm_fuzz_sim_state(
        data, size, true, [&] { return SIM_SOCKET_PROM(d, levels); },
        [](auto& a, auto& b) { return a.words() == b.words(); });
}
