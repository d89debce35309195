// The family flash database gfpdb.json: loaded in place of the shipped one,
// then every manager and flash looked up.
#include "pgm_fuzz_support.h"
#include "prog_famdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("gfpdb.json", data, size);
    GFPDB_HELPER::reset();
    for (const GFPDB_MGR* m : GFPDB_HELPER::get_managers()) (void)m;
    for (int code = 0; code <= 74; ++code) {
        (void)GFPDB_HELPER::get_flash_manager(code, true);
        (void)GFPDB_HELPER::get_flash_manager(code, false);
    }
    (void)GFPDB_HELPER::is_gfpdb_flash("KRDQ16");
    (void)GFPDB_HELPER::get_flash_manager(std::string("krdq32"));
    GFPDB_HELPER::reset();
    return 0;
}
