// The generator's file-level checks of outside files: the boot information
// format and the integrity check of raw binary and certificate files. The
// input is tried as each kind; both checks must answer, never crash.
#include <string>

#include "pfg_util.h"
#include "pgm_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    std::string error;
    PFG_UTIL::check_boot_info(PGM_FUZZ::write_input(data, size, "boot.bin"), error);
    for (const char* name : {"input.ccert", "input.rbf", "input.cmf"})
        PFG_UTIL::check_integrity(FIO_PATH(PGM_FUZZ::write_input(data, size, name)));
    return 0;
}
