// Writes the seed corpus of the CPLD models' fuzz targets: the state images
// the flash CPLD and the word-line CPLD save for the devices the targets
// read, and pin-command batches of the in-socket programming unit (a count
// of command letters, the letters, their payload).
#include <string>

#include "pgm_fuzz_support.h"
#include "../jtag_sim_cpld.h"
#include "../jtag_sim_wordline.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    SIM_UFM_DESCRIPTION ufm;
    ufm.present = true;
    ufm.address_bits = 9;
    ufm.siid_address = 0x1E0;
    ufm.ufm_start = 0x100;
    ufm.ufm_words = 0xC0;
    PGM_FUZZ::write_seed(root, "cpld_state_fuzz", "erased", SIM_CPLD_USER_FLASH(ufm).save_image());
    SIM_WORDLINE_DESCRIPTION wordline;
    wordline.present = true;
    wordline.bits = 21;
    wordline.select_bits = 6;
    PGM_FUZZ::write_seed(root, "wordline_state_fuzz", "erased", SIM_WORDLINE_CPLD(wordline, std::string()).save_image());
    // The letters index "yjLklNiaM" (the target adds the closing "M").
    PGM_FUZZ::write_seed(root, "socket_batch_fuzz", "shift", PGM_FUZZ::Bytes{3, 0, 2, 3, 0x5A, 0xA5, 0x01});
    PGM_FUZZ::write_seed(root, "socket_batch_fuzz", "every_letter", PGM_FUZZ::Bytes{8, 0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4});
    return 0;
}
