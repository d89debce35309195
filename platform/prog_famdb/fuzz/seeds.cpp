// Seeds of the gfpdb.json target: the shipped file.
#include "pgm_fuzz_support.h"

#include <cstdio>

// Takes the corpus root as its only argument; any other count prints the usage and returns 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "gfpdb_fuzz", "gfpdb.json",
                         PGM_FUZZ::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/gfpdb.json"));
    // The smallest valid object, with no content.
    PGM_FUZZ::write_seed(argv[1], "gfpdb_fuzz", "empty.json", std::string("{}"));
    return 0;
}
