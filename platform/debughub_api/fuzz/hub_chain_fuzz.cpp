// Debug hubs of a chain file's devices through the sld_* calls: whatever the
// text gives, discovery and node access answer codes and never more nodes
// than a hub can hold.
#include "pgm_fuzz_support.h"
#include "debughub_api.h"
#include "jtag_sim.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A state folder of the input's choosing would be made on disk.
    if (text.find("state") != std::string::npos) return 0;
    std::string error;
    const char* hardware = nullptr;
    std::uint32_t count = 0;
    const char* const* devices = nullptr;
    if (pji_sim_load_chain_text(text, "fuzz", &error) && sld_get_hardware_name(1, &hardware) == SLD_NO_ERROR &&
        sld_get_device(hardware, &count, &devices) == SLD_NO_ERROR) {
        for (std::uint32_t i = 0; i < count && i < 8; ++i) {
            std::uint32_t hub = 0, nodes = 0;
            if (sld_hub_open(hardware, devices[i], &hub) != SLD_NO_ERROR) continue;
            if (sld_hub_get_number_of_nodes(hub, &nodes) != SLD_NO_ERROR || nodes > 255) std::abort();
            for (std::uint32_t j = 0; j < nodes && j < 4; ++j) {
                std::uint32_t node = 0;
                SLD_NODE_INFO info;
                if (sld_hub_get_node_info(hub, j, &info) != SLD_NO_ERROR) std::abort();
                if (sld_node_open(hub, j, &node) != SLD_NO_ERROR) std::abort();
                std::uint8_t status[4] = {};
                sld_node_access_ir(node, 7, nullptr, 0);
                sld_node_access_dr(node, 17, nullptr, status, 0);
                sld_node_close(node);
            }
            sld_hub_close(hub);
        }
    }
    pji_sim_reset();
    return 0;
}
