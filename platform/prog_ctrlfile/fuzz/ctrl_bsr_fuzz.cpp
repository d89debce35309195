// The boundary-scan control file ctrl_bsr.json: read in place of the
// shipped one for a device it may name.
#include "pgm_fuzz_support.h"
#include "prog_ctrlfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("ctrl_bsr.json", data, size);
    DIZ_IVO_JTAG_BSR bsr;
    for (const char* name : {"TEV7AE48", "tev3a36", "", "X"}) (void)NPCF_DATA_SERVER::read_jtag_bsr(name, bsr);
    return 0;
}
