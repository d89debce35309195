// The user-defined device file (setting user_defined_device_file): read
// beside the shipped parts file into a new device index.
#include "core_settings.h"
#include "device_index_fuzz.h"
#include "pgm_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "user_devices.txt");
    cfg_set_value("user_defined_device_file", path);
    PGM_FUZZ::walk_device_index();
    return 0;
}
