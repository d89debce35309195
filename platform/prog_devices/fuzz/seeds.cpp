// Seeds of the device_info.json target: the shipped file.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "device_info_fuzz", "device_info.json",
                         PGM_FUZZ::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/device_info.json"));
    // An object without sections gets through the loader and leaves its records empty, so this
    // seed starts the target beyond the parsing step.
    PGM_FUZZ::write_seed(argv[1], "device_info_fuzz", "empty.json", std::string("{}"));
    // One run also seeds the serial_flash_fuzz target.
    PGM_FUZZ::write_seed(argv[1], "serial_flash_fuzz", "serial_flash.json",
                         PGM_FUZZ::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/serial_flash.json"));
    return 0;
}
