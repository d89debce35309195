// Writes the seed corpus of the configuration PROMs' state-file fuzz
// targets: the state images the models save for the devices the targets
// read.
#include <string>

#include "pgm_fuzz_support.h"
#include "../jtag_sim_dreskan.h"
#include "../jtag_sim_krd2.h"
#include "../jtag_sim_socket_prom.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    SIM_DRESKAN_DESCRIPTION dreskan;
    dreskan.present = true;
    dreskan.words = 0x200;
    dreskan.block_words = 0x80;
    PGM_FUZZ::write_seed(root, "dreskan_state_fuzz", "erased", SIM_DRESKAN(dreskan).save_image());
    SIM_KRD2_DESCRIPTION krd2;
    krd2.present = true;
    PGM_FUZZ::write_seed(root, "krd2_state_fuzz", "erased", SIM_KRD2(krd2).save_image());
    const SIM_SOCKET_LEVELS levels;
    SIM_SOCKET_PROM_DESCRIPTION socket;
    socket.present = true;
    socket.words = 64;
    PGM_FUZZ::write_seed(root, "socket_prom_state_fuzz", "erased", SIM_SOCKET_PROM(socket, levels).save_image());
    return 0;
}
