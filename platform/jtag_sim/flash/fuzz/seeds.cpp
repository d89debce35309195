// Writes the seed corpus of the serial and configuration flash state-file
// fuzz targets: state images the models themselves save, erased and with
// data programmed, for the devices the targets read.
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "../jtag_sim_cfgflash.h"
#include "../jtag_sim_flash.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    PGMDEV_FLASH_RECORD record;
    record.device_name = "FUZZ";
    record.density_bits = 64 * 1024 * 8;
    record.sector_size = 4096;
    record.page_size = 256;
    SIM_SERIAL_FLASH flash(record);
    PGM_FUZZ::write_seed(root, "flash_state_fuzz", "erased", flash.save_image());
    for (std::uint64_t a = 0; a < 600; ++a) flash.poke(a * 97, static_cast<std::uint8_t>(a * 37));
    PGM_FUZZ::write_seed(root, "flash_state_fuzz", "programmed", flash.save_image());

    SIM_CFG_FLASH_DESCRIPTION d;
    d.word_a = 0xA55A;
    d.word_b = 0x1234;
    PGM_FUZZ::write_seed(root, "cfg_flash_state_fuzz", "erased", SIM_CONFIG_FLASH(d).save_image());
    return 0;
}
