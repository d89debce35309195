// The device information file device_info.json: loaded in place of the
// shipped one, then every device and family record asked for.
#include "pgm_fuzz_support.h"
#include "prog_devices.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::devdb_with("device_info.json", data, size);
    pgmdev_reset();
    PGMDEV_DEV_INFO_MANAGER manager(false, 0);
    for (int d = 1000; d <= 1100; ++d)
        std::unique_ptr<PGMDEV_DEVICE_INFO>(manager.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(d)));
    for (int f = 0; f <= 74; ++f)
        std::unique_ptr<PGMDEV_DEVICE_INFO>(manager.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(f)));
    pgmdev_reset();
    return 0;
}
