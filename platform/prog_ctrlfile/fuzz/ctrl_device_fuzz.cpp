// The device control file ctrl_device.json: read in place of the shipped one
// for the devices it may name, with the argument look-ups of build mode.
#include <memory>

#include "pgm_fuzz_support.h"
#include "prog_ctrlfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("ctrl_device.json", data, size);
    for (const char* name : {"nd8", "ND8", "", "x"}) {
        std::unique_ptr<NPCF_DEVICE_INFO> info(NPCF_DATA_SERVER::brenmor_get_npcf_device_info(name));
        if (!info) continue;
        (void)info->get_const_uint(5);
        (void)info->get_const_boolean(54);
        std::vector<std::vector<uint32_t>> arrays;
        unsigned width = 0;
        for (unsigned id : {13u, 20u})
            if (NPCF_MANAGER::get_uint_arg_list(NPCF_MANAGER::search_argument_from_list(id, info->get_arg_list(), 96),
                                                arrays, width))
                for (const auto& array : arrays) (void)array.size();
    }
    return 0;
}
