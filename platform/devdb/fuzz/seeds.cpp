// Seeds of the device-database file target: the shipped devdb.json.
#include "pgm_fuzz_support.h"

#include <cstdio>

// Writes two starting inputs, the shipped database and an empty object, below the corpus root
// given as the only argument; otherwise prints the usage and returns 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "devdb_json_fuzz", "devdb.json",
                         PGM_FUZZ::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/devdb.json"));
    PGM_FUZZ::write_seed(argv[1], "devdb_json_fuzz", "empty.json", std::string("{}"));
    return 0;
}
