// Writes the seed corpus of the simulated cable's query-file fuzz target:
// the authored CFI parts of data/sim/cfi.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pgm_fuzz_support.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    const std::string root = argv[1];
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
    return 0;
}
