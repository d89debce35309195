// The serial flash file serial_flash.json: loaded in place of the shipped
// one, then looked up by every silicon ID and by name.
#include "pgm_fuzz_support.h"
#include "prog_devices_flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("serial_flash.json", data, size);
    pgmdev_flash_reset();
    PGMDEV_FLASH_MANAGER manager(1, 1, 0, 0);
    for (std::uint32_t id = 0; id <= 0xFF; ++id) manager.flash_id_database_mapping(id);
    manager.flash_id_database_mapping(0x0DBA17, true);
    PGMDEV_FLASH_MANAGER::find_by_name("KRDQ64");
    pgmdev_flash_reset();
    return 0;
}
