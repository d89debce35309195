// The simulated word-frame FPGA's untrusted inputs: its frame state file, a
// configuration to decode and a PR stream for its engine (the first byte
// chooses). A state it takes must read back the same; nothing may crash or
// reach outside the device's frames.
#include "pgm_fuzz_support.h"
#include "jtag_sim_frames.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size == 0) return 0;
    const std::vector<std::uint8_t> rest(data + 1, data + size);
    std::string error;
    SIM_FRAME_MEMORY m;
    switch (data[0] % 3) {
        case 0:
            if (m.load_image(rest, &error)) {
                SIM_FRAME_MEMORY again;
                if (!again.load_image(m.save_image(), &error) || again.save_image() != m.save_image()) std::abort();
            } else if (error.empty()) {
                std::abort();  // a refusal always says why
            }
            break;
        case 1: {
            std::vector<std::uint64_t> bits((rest.size() + 7) / 8, 0);
            for (std::size_t i = 0; i < rest.size(); ++i) bits[i / 8] |= std::uint64_t(rest[i]) << (8 * (i % 8));
            if (!m.decode(bits.data(), 8 * std::uint64_t(rest.size()), &error) && m.configured()) std::abort();
            break;
        }
        default: {
            // Eight frames of ten body words.
            m.set(8, 10, std::vector<std::uint32_t>(80, 0x5A5A5A5A));
            SIM_PR_ENGINE engine(m);
            engine.start((size & 1) != 0);
            for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
                engine.take(static_cast<std::uint16_t>(rest[i] | rest[i + 1] << 8));
            if (engine.address() > m.frame_count()) std::abort();  // the address never leaves the device
            break;
        }
    }
    return 0;
}
