// The family control file ctrl_family.json: read in place of the shipped one
// for the families it may name.
#include <memory>

#include "pgm_fuzz_support.h"
#include "prog_ctrlfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("ctrl_family.json", data, size);
    for (const char* name : {"holdwen", "KORVATHV", "", "x"}) {
        std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::brenmor_get_npcf_info(name));
        if (info)
            for (const NPCF_BLOCK& block : *info->get_block_list()) (void)block.get_dyn_list()->size();
    }
    return 0;
}
