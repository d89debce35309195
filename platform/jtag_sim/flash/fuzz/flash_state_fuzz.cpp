// The state file of a simulated serial flash, read for a small flash of the
// shipped list; a state it takes must read back the same.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_flash.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGMDEV_FLASH_RECORD record;
    record.device_name = "FUZZ";
    record.density_bits = 64 * 1024 * 8;
    record.sector_size = 4096;
    record.page_size = 256;
    SIM_SERIAL_FLASH flash(record);
    const std::vector<std::uint8_t> image(data, data + size);
    std::string error;
    if (flash.load_image(image, &error)) {
        SIM_SERIAL_FLASH again(record);
        if (!again.load_image(flash.save_image(), &error)) std::abort();
        for (std::uint64_t a = 0; a < record.density_bits / 8; a += 511)
            if (again.peek(a) != flash.peek(a)) std::abort();
    }
    return 0;
}
