// Seeds of the algorithm database target: the shipped database.
#include "pgm_fuzz_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Copies the database text unchanged into one seed for algo_db_fuzz under the corpus root named by
// the single argument; any other argument count returns 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    std::ifstream in(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/pgmalgo_db.txt");
    std::ostringstream text;
    text << in.rdbuf();
    PGM_FUZZ::write_seed(argv[1], "algo_db_fuzz", "pgmalgo_db.txt", text.str());
    return 0;
}
