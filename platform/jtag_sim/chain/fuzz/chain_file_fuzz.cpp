// The simulated cable's chain file over the shipped device database: a text
// it takes gives cables whose chains read back and scan.
#include "pgm_fuzz_support.h"
#include "jtag_sim.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A state folder of the input's choosing would be made on disk.
    if (text.find("state") != std::string::npos) return 0;
    std::string error;
    if (pji_sim_load_chain_text(text, "fuzz", &error)) {
        PJI_HARDWARE hw{};
        if (pji_find_hardware(1u, &hw, 0) == PJI_NO_ERROR) {
            std::uint32_t count = 0;
            pji_read_device_chain(hw.chain, &count, nullptr, true);
            PJI_OPEN* ps = nullptr;
            if (pji_open_entire_device_chain(hw.chain, &ps, PJI_CHAIN_TYPE_PASSIVE_SERIAL, "fuzz") == PJI_NO_ERROR) {
                std::vector<std::uint8_t> bits(64, 0xA5);
                std::uint32_t sent = 0;
                pji_passive_serial_download(ps, bits.data(), 512, &sent);
                if (sent > 512) std::abort();
                pji_close_device(ps);
            }
        }
    } else if (error.empty()) {
        std::abort();  // a refusal always says why
    }
    pji_sim_reset();
    return 0;
}
