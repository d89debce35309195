// The parts file (pgm_parts.txt): read in place of the shipped one into a
// new device index.
#include "device_index_fuzz.h"
#include "pgm_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("pgm_parts.txt", data, size);
    PGM_FUZZ::walk_device_index();
    return 0;
}
