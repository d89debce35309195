// Writes the seed corpus of the loader nodes' fuzz targets: the authored CFI
// parts of data/sim/cfi for the query-file target, and the state image the
// NAND loader node saves (erased) for the NAND state target.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pgm_fuzz_support.h"
#include "../jtag_sim_npfl.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    for (const char* part : {"buffered16", "long_erase", "set2_top", "set2_bottom", "byte8_consecutive", "status32",
                             "dual_die", "five_regions"}) {
        std::ifstream in(std::string(PGM_SOURCE_DATA_DIR) + "/sim/cfi/" + part + ".cfi");
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "cannot read the query file of %s\n", part);
            return 1;
        }
        PGM_FUZZ::write_seed(root, "cfi_query_fuzz", part, text.str());
    }
    SIM_HUB_NODE_DESCRIPTION nand;
    nand.kind = SIM_NODE_KIND::NPFL;
    nand.nand.device = 0x46;  // the target's 16-bit small-page part
    PGM_FUZZ::write_seed(root, "nand_state_fuzz", "erased", SIM_NPFL_NODE(nand).state_image());
    return 0;
}
